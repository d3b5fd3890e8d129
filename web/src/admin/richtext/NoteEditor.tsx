import type { ArticleBlock, Story } from "../../hub";
import { NotePane } from "./NotePane";

export type UpdateField = (changes: Partial<Story>) => void;

export function NoteEditor({ post, updateField }: { post: Story; updateField: UpdateField }) {
  const zhCount = post.blocks?.length ?? 0;
  const enCount = post.blocksEn?.length ?? 0;
  return (
    <div className="admin-note-columns-editor">
      <div className="admin-note-column-editor">
        <div className="admin-note-head">
          <strong>中文正文</strong>
          <span>{zhCount ? `${zhCount} 块` : "无正文"}</span>
        </div>
        <NotePane
          key={`zh-${post.id}`}
          initialBlocks={post.blocks}
          placeholder="中文正文… 可直接粘贴 Notion HTML"
          onBlocksChange={(blocks: ArticleBlock[] | undefined) => updateField({ blocks })}
        />
      </div>
      <div className="admin-note-column-editor">
        <div className="admin-note-head">
          <strong>英文正文</strong>
          <span>{enCount ? `${enCount} 块` : "无正文（英文用户读中文）"}</span>
        </div>
        <NotePane
          key={`en-${post.id}`}
          initialBlocks={post.blocksEn}
          placeholder="English body… 可直接粘贴 Notion HTML"
          onBlocksChange={(blocksEn: ArticleBlock[] | undefined) => updateField({ blocksEn })}
        />
      </div>
    </div>
  );
}
