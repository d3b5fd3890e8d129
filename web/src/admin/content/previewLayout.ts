// Where the preview puts the post being edited, and how its floating panel
// moves and grows inside the window.

import { buildHubLayout, type HubLayout, type Story } from "../../hub";

const active = (post: Story, name: string) => post.placements?.[name]?.active === true;

export function previewHubLayout(post: Story, posts: readonly Story[]): HubLayout {
  const self: Story = { ...post, status: "published" };
  const layout = buildHubLayout([...posts.filter((p) => p.id !== post.id), self]);
  const without = (list: Story[]) => list.filter((p) => p.id !== post.id);
  const featureRotationStories = active(post, "hub feature") ? [self] : without(layout.featureRotationStories);
  const editorRotationStories = active(post, "hub editor pick") ? [self] : without(layout.editorRotationStories);
  let storyGrid = without(layout.storyGrid);
  const card = [1, 2, 3, 4].find((n) => active(post, `hub card ${n}`));
  if (card !== undefined) {
    const slot = `hub card ${card}`;
    const held = posts.some((p) => p.id !== post.id && p.status === "published" && active(p, slot));
    if (!held) {
      // The post alone on its card is already where the hub puts it; moving
      // it would push another story out of the grid.
      const first = layout.storyGrid.findIndex((p) => p.id === post.id);
      storyGrid = layout.storyGrid.filter((p, index) => p.id !== post.id || index === first);
    } else {
      storyGrid = [...layout.storyGrid.filter((p) => p.id !== post.id)];
      const position = card - 1;
      if (position < storyGrid.length) storyGrid[position] = self;
      else storyGrid.push(self);
    }
  }
  const hubSlots = ["hub feature", "hub editor pick", "hub card 1", "hub card 2", "hub card 3", "hub card 4"];
  const inHub = hubSlots.some((name) => active(post, name));
  const latestStories = inHub ? layout.latestStories : [self, ...without(layout.latestStories)];
  return { featureRotationStories, editorRotationStories, storyGrid, latestStories };
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const PREVIEW_START: Box = { x: 92, y: 88, width: 1060, height: 760 };

export function clampPosition(x: number, y: number, windowWidth: number, windowHeight: number): { x: number; y: number } {
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));
  return { x: clamp(x, 16, windowWidth - 220), y: clamp(y, 16, windowHeight - 140) };
}

// The window's edge (less 24 px) wins over the minimum size.
export function resizedBox(start: Box, dx: number, dy: number, windowWidth: number, windowHeight: number): Box {
  return {
    ...start,
    width: Math.min(windowWidth - start.x - 24, Math.max(960, start.width + dx)),
    height: Math.min(windowHeight - start.y - 24, Math.max(950, start.height + dy)),
  };
}
