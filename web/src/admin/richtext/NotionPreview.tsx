// The live preview of a post whose body stays on a public Notion page.

import { ExternalLink, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { ArticleBody, isSafeLink, type Story } from "../../hub";
import { errorMessage, toast, useLang } from "../../lib";
import { openUrl } from "../../platform";
import { canonicalJson } from "../canonical";
import { ImportSummary } from "./ImportDialogs";
import type { UpdateField } from "./NoteEditor";
import { importNotionPage, type NotionImport } from "./notionApi";

// The address is fetched once it has stopped changing for this long.
export const NOTION_PREVIEW_DEBOUNCE_MS = 500;

export function NotionPreview({ post, updateField }: { post: Story; updateField: UpdateField }) {
  const lang = useLang();
  const [result, setResult] = useState<NotionImport | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const lastFetched = useRef<string | null>(null);
  const current = useRef<string>("");
  const postRef = useRef(post);
  postRef.current = post;
  const updateRef = useRef(updateField);
  updateRef.current = updateField;

  const address = (post.notionUrl ?? "").trim();

  useEffect(() => {
    current.current = address;
    if (!address) {
      setResult(null);
      setError(null);
      setLoading(false);
      lastFetched.current = null;
      return;
    }
    if (address === lastFetched.current) {
      // Back to the page on show while a newer fetch ran: its answer is
      // dropped, so the shown page is what stays.
      setLoading(false);
      setError(null);
      return;
    }
    const timer = setTimeout(() => {
      setLoading(true);
      setError(null);
      importNotionPage(address).then(
        (answer) => {
          if (current.current !== address) return;
          setResult(answer);
          setLoading(false);
          lastFetched.current = address;
          // Only a changed body marks the post edited: opening a post leaves it clean.
          if (answer.blocks.length && canonicalJson(answer.blocks) !== canonicalJson(postRef.current.blocks ?? null)) {
            updateRef.current({ blocks: answer.blocks });
          }
        },
        (failure) => {
          if (current.current !== address) return;
          setResult(null);
          lastFetched.current = null;
          setLoading(false);
          setError(errorMessage(failure, "转换失败"));
        },
      );
    }, NOTION_PREVIEW_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [address]);

  const parseToLocal = () => {
    const blocks = result?.blocks ?? [];
    if (!blocks.length) {
      toast.error("没有可导入的正文块");
      return;
    }
    updateField({ blocks, contentSource: "local" });
    toast.success(`已解析 ${blocks.length} 块，切换到本地编辑模式`);
  };

  return (
    <div className="admin-notion-preview">
      {loading ? (
        <p className="admin-state">
          <Loader2 size={15} className="admin-spin" aria-hidden="true" /> 正在从 Notion 拉取内容（服务器转换中）...
        </p>
      ) : error ? (
        <div className="admin-state-error" role="alert">
          <p>{`转换失败：${error}`}</p>
          <p className="admin-hint">请检查 URL 是否正确、页面已公开，或服务器 NOTION_API_KEY 已配置</p>
        </div>
      ) : result ? (
        <>
          <ImportSummary result={result} warningLimit={6} />
          <div className="admin-notion-body">
            {result.blocks.length ? (
              <ArticleBody story={{ ...post, blocks: result.blocks, blocksEn: undefined, contentSource: "local" }} lang={lang} />
            ) : (
              <p className="admin-state">页面没有可展示的正文块</p>
            )}
          </div>
        </>
      ) : (
        <p className="admin-state">粘贴 Notion 页面 URL 后自动拉取内容预览。</p>
      )}
      <div className="admin-notion-actions">
        <button type="button" className="ivra-button" disabled={loading || !result?.blocks.length} onClick={parseToLocal}>
          {loading ? "解析中..." : "解析到本地"}
        </button>
        {post.notionUrl && isSafeLink(post.notionUrl.trim()) ? (
          <button type="button" className="ivra-button ivra-button-quiet" onClick={() => void openUrl(post.notionUrl.trim())}>
            <ExternalLink size={14} aria-hidden="true" />在 Notion 中查看
          </button>
        ) : null}
      </div>
    </div>
  );
}
