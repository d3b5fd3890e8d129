import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";

import { OptionPicker } from "./OptionPicker";

const OPTIONS = ["All", "DCTL", "LUT", "PowerGrade"] as const;

function Picker({ initial = "DCTL" }: { initial?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <OptionPicker value={value} options={OPTIONS} ariaLabel="Type" onChange={setValue} />
      <output data-testid="value">{value}</output>
    </>
  );
}

const button = () => screen.getByRole("button", { name: "Type" });
const focusedLabel = () => document.activeElement?.textContent;

describe("OptionPicker by keyboard", () => {
  it.each([
    // keys after focusing the button, the option focused, the value chosen, whether the menu is open
    ["Enter opens on the current option", "{Enter}", "DCTL", "DCTL", true],
    ["Space opens on the current option", " ", "DCTL", "DCTL", true],
    ["ArrowDown opens on the current option", "{ArrowDown}", "DCTL", "DCTL", true],
    ["ArrowUp opens on the last option", "{ArrowUp}", "PowerGrade", "DCTL", true],
    ["the arrows move and wrap", "{Enter}{ArrowDown}{ArrowDown}{ArrowDown}", "All", "DCTL", true],
    ["ArrowUp wraps to the end", "{Enter}{ArrowUp}{ArrowUp}", "PowerGrade", "DCTL", true],
    ["Home and End", "{Enter}{End}{Home}", "All", "DCTL", true],
    ["Enter chooses and returns the focus", "{Enter}{ArrowDown}{Enter}", "LUT", "LUT", false],
    ["Space chooses", "{Enter}{ArrowDown}{ArrowDown} ", "PowerGrade", "PowerGrade", false],
    ["Escape closes without choosing", "{Enter}{ArrowDown}{Escape}", "DCTL", "DCTL", false],
  ])("%s", async (_name, keys, focused, chosen, open) => {
    const user = userEvent.setup();
    render(<Picker />);
    button().focus();
    await user.keyboard(keys);
    expect(screen.getByTestId("value").textContent).toBe(chosen);
    expect(screen.queryByRole("menu") !== null).toBe(open);
    if (open) {
      expect(focusedLabel()).toBe(focused);
      expect(document.activeElement?.getAttribute("role")).toBe("menuitemradio");
    } else {
      expect(document.activeElement).toBe(button());
    }
  });

  it("Tab closes the menu and leaves the focus on the button", async () => {
    const user = userEvent.setup();
    render(<Picker />);
    button().focus();
    await user.keyboard("{Enter}");
    await user.tab();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button());
  });

  it("marks the current option checked", async () => {
    const user = userEvent.setup();
    render(<Picker initial="LUT" />);
    await user.click(button());
    const checked = screen.getAllByRole("menuitemradio").filter((item) => item.getAttribute("aria-checked") === "true");
    expect(checked.map((item) => item.textContent)).toEqual(["LUT"]);
  });
});
