import { Newspaper } from "lucide-react";

import { EmptyState } from "../lib";
import type { Story } from "./postsStore";

export function ArticlePopout({ storyId, initialStory }: { storyId: string; initialStory: Story | null }) {
  return (
    <div className="ivra-popout-page" data-story-id={storyId}>
      {initialStory?.title ? <h1 className="ivra-surface-page-title">{initialStory.title}</h1> : null}
      <div className="ivra-glass-card">
        <EmptyState icon={<Newspaper size={26} />} />
      </div>
    </div>
  );
}
