// The stories the hub shows before the maker's service has sent any.

import articleHtml from "./resolve-toolkit-export.html?raw";
import { parseArticleExport } from "./articleExport";
import { typeFromKicker, type ArticleBlock, type Story, type Tone, type Visual } from "./storyModel";

type Row = [string, string, string, string, string, Tone, Visual, string, number, number, string | null, boolean, string];

const ROWS: Row[] = [
  ["resolve-toolkit", "Featured note", "A cleaner way to build your Resolve toolkit", "2026-05-30", "4 min read", "teal", "resolve", "tool-drt709.jpg", 50, 48, "hub feature", false,
    "Sort plug-ins, LUTs and DCTLs by purpose so every project starts from the same shelf."],
  ["creator-workflow-pack", "Editor pick", "Creator workflow pack", "2026-05-29", "3 min read", "ivory", "cinema", "cinema-budapest-boxes.webp", 48, 46, "hub editor pick", true,
    "A small set of node trees and looks that covers most online creator projects."],
  ["getting-started", "Tutorial", "Getting started", "2026-05-28", "5 min read", "blue", "folders", "tool-cst709.jpg", 50, 48, "hub card 1", true,
    "Install your first add-on and find it in Resolve in under five minutes."],
  ["version-notes", "Release", "Version notes", "2026-05-27", "2 min read", "rose", "timeline", "film-500-days-of-summer.jpg", 50, 38, "hub card 2", true,
    "What changed in the latest release of IVRA Manager and why."],
  ["color-workflow-notes", "Blog", "Color workflow notes", "2026-05-26", "6 min read", "gold", "curves", "cinema-street-two.jpg", 52, 30, "hub card 3", true,
    "Notes from the grading suite on building looks that survive client notes."],
  ["catalog-highlights", "News", "Catalog highlights", "2026-05-25", "3 min read", "green", "luts", "cinema-tibet-portrait.jpg", 52, 42, "hub card 4", true,
    "The add-ons colourists picked up most this month."],
  ["license-cleanup", "Guide", "License cleanup before delivery", "2026-05-24", "4 min read", "teal", "licenses", "tool-cst-slog-lut.jpg", 50, 48, "market side 1", false,
    "Check which tools a project relies on before it leaves your machine."],
  ["resolve-folder-map", "Reference", "Resolve folder map", "2026-05-23", "6 min read", "blue", "nodes", "film-leon-the-professional.jpg", 52, 46, "market side 2", false,
    "Where Resolve looks for LUTs, DCTLs, Fusion macros and OFX plug-ins."],
  ["weekly-curation", "Weekly", "Weekly color desk", "2026-05-22", "3 min read", "green", "cinema", "cinema-balloons-square.jpg", 50, 34, null, true,
    "Five grades from the community that caught our eye this week."],
  ["grade-room-setup", "Workflow", "Grade room setup checklist", "2026-05-20", "4 min read", "rose", "curves", "fitness-gym-wide.jpg", 50, 44, null, true,
    "Monitor, surround and viewing distance: the room checks before a session."],
  ["look-dev-queue", "Look dev", "Look development queue", "2026-05-19", "5 min read", "teal", "luts", "cinema-blue-ski.jpg", 50, 38, "market side 3", false,
    "Plan a look across a series before the first episode is locked."],
  ["plugin-health-radar", "Health", "Plugin health radar", "2026-05-17", "4 min read", "gold", "licenses", "cinema-tibet-horse.jpg", 50, 50, "installed side", false,
    "Spot add-ons that are out of date or missing from Resolve's folders."],
  ["patch-rhythm-notes", "Release", "Patch rhythm notes", "2026-05-16", "2 min read", "rose", "timeline", "hub-anora-poster.jpg", 50, 42, "hub editor pick", true,
    "How often small fixes land and how to keep your install current."],
  ["color-science-update", "Blog", "Color science update", "2026-05-15", "4 min read", "green", "curves", "hub-focus-poster.jpg", 50, 38, "hub editor pick", true,
    "A plain look at the colour-management changes in the newest Resolve."],
];

const TOOLKIT_ARTICLE_EN: ArticleBlock[] = [
  { type: "heading", level: 2, text: "Why tidy up" },
  { type: "callout", tone: "teal", icon: "💡", text: "A clear toolkit saves ten minutes of folder hunting in front of a client." },
  { type: "paragraph", text: "A colourist's plug-ins, LUTs and DCTLs tend to scatter over several folders. This note shows a simple way to sort them so every project starts from the same place." },
  { type: "heading", level: 2, text: "Three steps" },
  { type: "list", ordered: true, items: ["Group tools by purpose: technical transforms, looks, repair.", "Give each group a fixed place in the node tree.", "Clear out tools you no longer use once a quarter."] },
  { type: "paragraph", text: "Once sorted, IVRA Manager's node toggle switches a whole group of tools at once." },
];

const TOOLKIT_NOTION_EN = "https://www.notion.so/ivraworks/A-cleaner-way-to-build-your-Resolve-toolkit";

export function builtinStories(): Story[] {
  return ROWS.map((row, index) => {
    const [id, kicker, title, date, readTime, tone, visual, picture, x, y, placement, inOverview, body] = row;
    const story: Story = {
      id,
      kicker,
      title,
      body,
      readTime,
      tone,
      visual,
      imageSrc: `/hub-samples/${picture}`,
      crop: { x, y, zoom: 1 },
      status: "published",
      type: typeFromKicker(kicker),
      notionUrl: "",
      contentSource: "local",
      publishDate: date,
      updatedAt: index < 5 ? "Today" : `${index + 1} days ago`,
      placements: placement ? { [placement]: placement === "hub feature" ? { active: true, style: "cover" } : { active: true } } : {},
      mediaType: "image",
      showInOverview: inOverview,
    };
    if (index === 0) {
      story.blocks = parseArticleExport(articleHtml, "/notion-html");
      story.blocksEn = TOOLKIT_ARTICLE_EN;
      story.notionUrlEn = TOOLKIT_NOTION_EN;
    }
    return story;
  });
}
