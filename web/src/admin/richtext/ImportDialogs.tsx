// The two ways of filling a pane from Notion: the service's import of a page
// address, and a pasted HTML export read with the editor's own rules.

import type { JSONContent } from "@tiptap/core";
import type { Schema } from "@tiptap/pm/model";
import { X } from "lucide-react";
import { useState, type ReactNode } from "react";

import type { ArticleBlock } from "../../hub";
import { errorMessage, toast, useOverlayLayer } from "../../lib";
import { parseNotionHtml, relativeImageCount } from "./convert";
import { importNotionPage, type NotionImport } from "./notionApi";

function Layer({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(true, onClose);
  return (
    <div ref={layerRef} className="ivra-overlay-backdrop admin-layer" onClick={handleBackdropClick}>
      <div className="ivra-dialog-panel admin-import-dialog" role="dialog" aria-modal="true" aria-label={label}>
        <header className="admin-import-head">
          <h2 className="admin-import-title">{label}</h2>
          <button type="button" className="admin-icon-button" aria-label="关闭导入" onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}

export function ImportSummary({ result, warningLimit }: { result: NotionImport; warningLimit: number }) {
  const { stats, warnings } = result;
  return (
    <div className="admin-import-summary">
      <strong>{`转换完成：${stats.blockCount} 块 · 图片本地化 ${stats.imageCount} 张`}</strong>
      {stats.failedImages.length > 0 ? (
        <span className="admin-import-warn">{`${stats.failedImages.length} 张图片下载失败（保留原 URL）`}</span>
      ) : null}
      {warnings.length > 0 ? (
        <ul className="admin-import-warnings">
          {warnings.slice(0, warningLimit).map((warning, index) => (
            <li key={`${warning.blockId}-${index}`}>{`⚠ ${warning.originalType}: ${warning.message}`}</li>
          ))}
          {warnings.length > warningLimit ? <li>{`…还有 ${warnings.length - warningLimit} 条`}</li> : null}
        </ul>
      ) : null}
    </div>
  );
}

export function NotionImportDialog({ onClose, onImport }: { onClose: () => void; onImport: (blocks: ArticleBlock[]) => void }) {
  const [url, setUrl] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<NotionImport | null>(null);

  const convert = async () => {
    if (running) return;
    const address = url.trim();
    if (!address) {
      toast.error("先粘贴 Notion 页面 URL");
      return;
    }
    setError(null);
    setResult(null);
    setRunning(true);
    try {
      const answer = await importNotionPage(address);
      setResult(answer);
      if (answer.warnings.length) toast.info(`${answer.warnings.length} 个块降级为段落（见清单）`);
    } catch (failure) {
      setError(errorMessage(failure, "导入失败，请确认页面已 Share 给 IVRA 集成"));
    } finally {
      setRunning(false);
    }
  };

  return (
    <Layer label="从 Notion 导入" onClose={onClose}>
      <p className="admin-hint">粘贴 Notion 页面链接 → 转换（服务器拉取 + 图片自动下载本地化）→ 预览确认后进入编辑器。</p>
      <input
        className="admin-input"
        autoFocus
        aria-label="Notion 页面 URL"
        placeholder="https://www.notion.so/… 或 https://xxx.notion.site/…"
        value={url}
        onChange={(event) => setUrl(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !running) void convert();
        }}
      />
      {running ? <p className="admin-hint">转换中…（拉取页面 + 下载图片，通常几秒）</p> : null}
      {error ? (
        <p className="admin-state-error" role="alert">
          {error}
        </p>
      ) : null}
      {result ? <ImportSummary result={result} warningLimit={12} /> : null}
      <div className="admin-dialog-actions">
        <button type="button" className="ivra-button ivra-button-quiet" onClick={onClose}>
          取消
        </button>
        {result && !running ? (
          <button type="button" className="ivra-button ivra-button-primary" onClick={() => onImport(result.blocks)}>
            {`导入到编辑器（${result.stats.blockCount} 块）`}
          </button>
        ) : (
          <button type="button" className="ivra-button ivra-button-primary" disabled={running} onClick={() => void convert()}>
            {running ? "转换中…" : "转换"}
          </button>
        )}
      </div>
    </Layer>
  );
}

export function HtmlPasteDialog({
  schema,
  onClose,
  onImport,
}: {
  schema: Schema;
  onClose: () => void;
  onImport: (document: JSONContent, relativeImages: number) => void;
}) {
  const [html, setHtml] = useState("");
  const submit = () => {
    if (!html.trim()) {
      toast.error("先粘贴 Notion HTML 导出内容");
      return;
    }
    const { document, body } = parseNotionHtml(html, schema);
    if (!document) {
      toast.error("没解析到正文块，检查粘贴内容是否是 Notion 导出的 HTML");
      return;
    }
    onImport(document, relativeImageCount(body));
    setHtml("");
  };
  return (
    <Layer label="导入 Notion HTML" onClose={onClose}>
      <p className="admin-hint">Notion → Export → HTML → 全选复制，粘贴到下面 → 导入（图片外链直接显示，相对路径需重新上传）</p>
      <textarea
        className="admin-input admin-textarea"
        rows={10}
        autoFocus
        aria-label="Notion HTML"
        placeholder="粘贴 Notion 导出的整页 HTML…"
        value={html}
        onChange={(event) => setHtml(event.target.value)}
      />
      <div className="admin-dialog-actions">
        <button type="button" className="ivra-button ivra-button-quiet" onClick={onClose}>
          取消
        </button>
        <button type="button" className="ivra-button ivra-button-primary" onClick={submit}>
          导入
        </button>
      </div>
    </Layer>
  );
}
