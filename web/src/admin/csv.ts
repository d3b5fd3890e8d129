// CSV files of the console: built from rows, saved where the user chooses
// through the save dialog and written with write_report.

import { errorMessage, invokeCommand, toast } from "../lib";
import { saveDialog } from "../platform";

// A spreadsheet runs a cell that begins with one of these as a formula (a tab
// or a carriage return is passed over before a formula sign); such a text
// (an e-mail address, a name, a JSON value from the service) gets a leading
// "'" so that it is shown as written. Numbers are ours and stay.
const FORMULA_START = /^[=+\-@\t\r]/;

function cellText(value: unknown): string {
  if (value === undefined || value === null) return "";
  const text = String(value);
  return typeof value !== "number" && FORMULA_START.test(text) ? `'${text}` : text;
}

// Every value quoted with its quotes doubled; LF between lines, none after
// the last, no byte-order mark.
export function toCsv(rows: ReadonlyArray<ReadonlyArray<unknown>>): string {
  return rows.map((row) => row.map((value) => `"${cellText(value).replace(/"/g, '""')}"`).join(",")).join("\n");
}

// "ivra-<topic>-<UTC year-month-day>.csv".
export function csvFileName(topic: string, now: Date = new Date()): string {
  return `ivra-${topic}-${now.toISOString().slice(0, 10)}.csv`;
}

export interface CsvExport {
  topic: string;
  build: () => string | Promise<string>;
  successText: string;
  fallbackText: string;
}

// Returns true when a file was written. A cancelled dialog says nothing.
export async function exportCsv({ topic, build, successText, fallbackText }: CsvExport): Promise<boolean> {
  try {
    const content = await build();
    const path = await saveDialog({ defaultPath: csvFileName(topic), filters: [{ name: "CSV", extensions: ["csv"] }] });
    if (!path) return false;
    await invokeCommand("write_report", { path, content });
    toast.success(successText);
    return true;
  } catch (error) {
    toast.error(errorMessage(error, fallbackText));
    return false;
  }
}
