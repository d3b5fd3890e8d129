// Typing into a note pane: the time from an editor command to the pane's
// onBlocksChange, in a pane of about 300 blocks against one of 10.
// Run with bench/note_pane_bench.sh.

// The bench lives outside web/, so its packages are named by path.
import { render } from "../web/node_modules/@testing-library/react";
import { createElement } from "../web/node_modules/react";
import type { Editor } from "../web/node_modules/@tiptap/react";
import { bench, describe } from "../web/node_modules/vitest";

import type { ArticleBlock } from "../web/src/hub";
import { NotePane } from "../web/src/admin/richtext/NotePane";

function blocks(count: number): ArticleBlock[] {
  const kinds: Array<(i: number) => ArticleBlock> = [
    (i) => ({ type: "heading", level: 2, text: `Section ${i}` }),
    (i) => ({ type: "paragraph", text: `Paragraph ${i}: keep the blacks clean while the street lights stay warm.` }),
    (i) => ({ type: "list", ordered: i % 2 === 0, items: ["Balance", "Contrast", "Look"] }),
    (i) => ({ type: "callout", tone: "blue", icon: "💡", text: `Note ${i}` }),
    (i) => ({ type: "table", headers: ["a", "b"], rows: [[`${i}`, "x"]] }),
  ];
  return Array.from({ length: count }, (_, i) => kinds[i % kinds.length]!(i));
}

function mount(count: number): { type: () => void } {
  let editor: Editor | null = null;
  let reported = 0;
  render(
    createElement(NotePane, {
      initialBlocks: blocks(count),
      placeholder: "",
      onBlocksChange: () => (reported += 1),
      onEditor: (e: Editor | null) => (editor = e),
    }),
  );
  if (!editor) throw new Error("the pane made no editor");
  const ready = editor as Editor;
  ready.commands.focus("end");
  return {
    type() {
      const before = reported;
      ready.commands.insertContent("x");
      if (reported !== before + 1) throw new Error("onBlocksChange did not follow the command");
    },
  };
}

describe("typing into a note pane", () => {
  const small = mount(10);
  const large = mount(300);
  bench("10 blocks", () => small.type(), { time: 1500 });
  bench("300 blocks", () => large.type(), { time: 1500 });
});
