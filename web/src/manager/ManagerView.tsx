import Lenis from "lenis";
import { FolderOpen, PackageOpen } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";

import { DROP_KIND_LABEL, ROOT_KINDS, rootNotWritableText, useInstallStore, useUnwritableRoots, type InstallationRecord } from "../install";
import { EmptyState, ErrorPanel, LoadingPanel, errorMessage, t, toast, useLang } from "../lib";
import { useCatalogStore, useFavoritesStore } from "../market";
import { ActionStrip } from "./ActionStrip";
import { ContentCard } from "./ContentCard";
import { FileList } from "./FileList";
import { ManagerSidebar } from "./ManagerSidebar";
import { useManagerViewStore } from "./managerViewStore";
import { DROP_TEXTS, VIEW_TEXTS } from "./texts";
import { dropIcon, useExternalDrop } from "./useExternalDrop";
import { useUpdatePlugin } from "./useUpdatePlugin";
import {
  availableUpdates,
  buildViewModel,
  managerCounts,
  pageButtons,
  readColumnOrder,
  selectAllIds,
  writeColumnOrder,
  type ColumnId,
  type SortKey,
  type StatusFilter,
  type TypeFilter,
  type ViewQuery,
} from "./viewModel";
import "./manager.css";

const NO_RECORDS: InstallationRecord[] = [];

/** Eased wheel scrolling of one scroll area; the sidebar keeps native scrolling. */
function useSmoothScroll(wrapperRef: RefObject<HTMLElement | null>, contentRef: RefObject<HTMLElement | null>, active: boolean) {
  useEffect(() => {
    const wrapper = wrapperRef.current;
    const content = contentRef.current;
    if (!active || !wrapper || !content) return;
    let lenis: Lenis | null = null;
    try {
      lenis = new Lenis({ wrapper, content, lerp: 0.16, wheelMultiplier: 1, autoRaf: true });
    } catch (error) {
      console.warn("smooth scrolling unavailable:", error);
    }
    return () => lenis?.destroy();
  }, [wrapperRef, contentRef, active]);
}

function Pagination({ page, pages, onPage }: { page: number; pages: number; onPage(page: number): void }) {
  if (pages <= 1) return null;
  return (
    <nav className="manager-pagination" aria-label="Pagination">
      <button
        type="button"
        className="manager-page-button"
        aria-label={VIEW_TEXTS.previousPage}
        title={VIEW_TEXTS.previousPage}
        disabled={page <= 1}
        onClick={() => onPage(page - 1)}
      >
        ‹
      </button>
      {pageButtons(page, pages).map((entry, i) =>
        entry === "..." ? (
          <span key={`gap-${i}`} className="manager-page-gap">
            ...
          </span>
        ) : (
          <button
            key={entry}
            type="button"
            className={entry === page ? "manager-page-button is-current" : "manager-page-button"}
            aria-label={VIEW_TEXTS.page(entry)}
            aria-current={entry === page ? "page" : undefined}
            onClick={() => onPage(entry)}
          >
            {entry}
          </button>
        ),
      )}
      <button
        type="button"
        className="manager-page-button"
        aria-label={VIEW_TEXTS.nextPage}
        title={VIEW_TEXTS.nextPage}
        disabled={page >= pages}
        onClick={() => onPage(page + 1)}
      >
        ›
      </button>
      <span className="manager-page-text">
        {page}/{pages}
      </span>
    </nav>
  );
}

function emptyText(node: string | null): { title: string; text: string } {
  const title = node === null ? VIEW_TEXTS.selectDirectory : VIEW_TEXTS.noMatch;
  if (node === "favorites") return { title, text: VIEW_TEXTS.favoritesHint };
  if (node === "recent") return { title, text: VIEW_TEXTS.recentHint };
  return { title, text: VIEW_TEXTS.chooseHint };
}

// The roots the user cannot write to, checked when this mounts: the view
// mounts it afresh whenever the roots' access must be looked at again.
function UnwritableRootNotes({ folders }: { folders: string[] }) {
  const unwritable = useUnwritableRoots(folders);
  if (unwritable.length === 0) return null;
  return (
    <div className="manager-root-notes" role="note">
      {unwritable.map((path) => (
        <p key={path}>{rootNotWritableText(path, t("install.rootNotWritable"))}</p>
      ))}
    </div>
  );
}

/** The manager; `active` tells whether its tab is the one shown. */
export function ManagerView({ active = true }: { active?: boolean }) {
  useLang();
  const manifest = useInstallStore((state) => state.manifest);
  const manifestLoaded = useInstallStore((state) => state.manifestLoaded);
  const manifestError = useInstallStore((state) => state.manifestError);
  const plugins = useCatalogStore((state) => state.plugins);
  const favoriteIds = useFavoritesStore((state) => state.favoriteIds);
  const { selectedNode, autoScanned, viewMode, setSelectedNode, setAutoScanned, setViewMode } = useManagerViewStore();

  const installations = manifest.installations ?? NO_RECORDS;
  const roots = manifest.hostApps.davinciResolve.installRoots;
  const rootKey = ROOT_KINDS.map((kind) => roots[kind]?.path ?? "").join("\n");
  const rootFolders = useMemo(() => Array.from(new Set(rootKey.split("\n").filter((path) => path !== ""))), [rootKey]);
  // A folder's access can change while the program runs (an administrator
  // opens it, a disk is mounted read-only): it is looked at again each time
  // the manager is shown, on Refresh and after each scan.
  const [rootCheck, setRootCheck] = useState(0);
  const recheckRoots = useCallback(() => setRootCheck((n) => n + 1), []);
  const scanning = useInstallStore((state) => state.isScanning);
  useEffect(() => {
    if (active && !scanning) recheckRoots();
  }, [active, scanning, recheckRoots]);
  const rootNotes = <UnwritableRootNotes key={rootCheck} folders={rootFolders} />;
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<SortKey>("name");
  const [typeFilter, setTypeFilter] = useState<TypeFilter>("all");
  const [statusFilter, setStatusFilter] = useState<StatusFilter>("all");
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [multiSelect, setMultiSelect] = useState(false);
  const [page, setPage] = useState(1);
  const [columnOrder, setColumnOrder] = useState<ColumnId[]>(readColumnOrder);
  const [activeTags, setActiveTags] = useState<string[]>([]);
  const { update, dialog: updateDialog } = useUpdatePlugin();

  const scrollRef = useRef<HTMLDivElement>(null);
  const innerRef = useRef<HTMLDivElement>(null);
  const hasBody = manifestLoaded && !manifestError && installations.length > 0;
  useSmoothScroll(scrollRef, innerRef, hasBody);
  const drop = useExternalDrop(scrollRef, hasBody);

  // The automatic scan, once per run; each step's failure is its own.
  useEffect(() => {
    if (!manifestLoaded || autoScanned) return;
    setAutoScanned();
    const store = useInstallStore.getState();
    void store
      .scanInstallRoots()
      .catch(() => undefined)
      .then(() => useInstallStore.getState().refreshFromInstallRoots())
      .catch(() => undefined);
  }, [manifestLoaded, autoScanned, setAutoScanned]);

  // Any change of what is listed starts again on page 1.
  useEffect(() => setPage(1), [typeFilter, statusFilter, sort, search, selectedNode]);
  useEffect(() => {
    setSelection((current) => (current.size === 0 ? current : new Set()));
  }, [selectedNode]);
  useEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [page, selectedNode]);

  const query: ViewQuery = useMemo(
    () => ({ installations, node: selectedNode, search, favoriteIds, typeFilter, statusFilter, sort }),
    [installations, selectedNode, search, favoriteIds, typeFilter, statusFilter, sort],
  );
  const model = useMemo(() => buildViewModel(query, page), [query, page]);
  const counts = useMemo(() => managerCounts(installations), [installations]);
  const updates = useMemo(() => availableUpdates(installations, plugins), [installations, plugins]);
  const catalog = useMemo(() => new Map(plugins.map((item) => [item.id, item])), [plugins]);

  const toggleSelect = useCallback((id: string) => {
    setSelection((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);
  const toggleMultiSelect = useCallback(() => {
    setMultiSelect((on) => {
      if (on) setSelection(new Set());
      return !on;
    });
  }, []);
  const emptySelection = useCallback(() => setSelection(new Set()), []);
  const clearSelection = useCallback(() => {
    setSelection(new Set());
    setMultiSelect(false);
  }, []);
  const toggleTag = useCallback((tagId: string) => {
    setActiveTags((tags) => (tags.includes(tagId) ? tags.filter((id) => id !== tagId) : [...tags, tagId]));
  }, []);
  const reorder = useCallback((order: ColumnId[]) => {
    setColumnOrder(order);
    writeColumnOrder(order);
  }, []);
  const refresh = useCallback(async () => {
    try {
      await useInstallStore.getState().scanInstallRoots();
      await useInstallStore.getState().refreshFromInstallRoots();
    } catch (error) {
      toast.error(errorMessage(error, t("installed.refreshFailed")));
    } finally {
      recheckRoots();
    }
  }, [recheckRoots]);
  const onRefresh = useCallback(() => void refresh(), [refresh]);
  const toggleViewMode = useCallback(() => setViewMode(viewMode === "grid" ? "list" : "grid"), [setViewMode, viewMode]);
  const selectAll = useCallback(() => setSelection(new Set(selectAllIds(query))), [query]);

  if (!manifestLoaded) return <LoadingPanel text={t("common.loading")} size="lg" />;
  if (manifestError)
    return (
      <ErrorPanel
        title={VIEW_TEXTS.loadFailed}
        message={manifestError}
        retryLabel={VIEW_TEXTS.reload}
        onRetry={() => void useInstallStore.getState().loadManifest()}
      />
    );
  if (installations.length === 0)
    return (
      <>
        {rootNotes}
        {/* Files copied into Resolve's folders while the program runs are found by looking again. */}
        <EmptyState
          icon={<PackageOpen size={26} />}
          title={VIEW_TEXTS.noInstallsTitle}
          description={VIEW_TEXTS.noInstallsText}
          actionLabel={VIEW_TEXTS.refreshLabel}
          onAction={onRefresh}
        />
      </>
    );

  const selectionMode = selection.size > 0 || multiSelect;
  const empty = emptyText(selectedNode);
  return (
    <div className="manager-view">
      <aside className="manager-left">
        <ContentCard />
        <ManagerSidebar
          installations={installations}
          selectedNode={selectedNode}
          onSelectNode={setSelectedNode}
          needsAttentionCount={counts.needsAttention}
          disabledCount={counts.disabled}
          archiveCount={counts.archive}
          updates={updates}
          onUpdatePlugin={update}
          searchQuery={search}
        />
      </aside>
      <section className="manager-main" aria-label={t("topbar.manager")}>
        {rootNotes}
        <ActionStrip
          typeFilter={typeFilter}
          onTypeFilter={setTypeFilter}
          statusFilter={statusFilter}
          onStatusFilter={setStatusFilter}
          sort={sort}
          onSort={setSort}
          search={search}
          onSearch={setSearch}
          viewMode={viewMode}
          onToggleViewMode={toggleViewMode}
          onRefresh={onRefresh}
          selection={selection}
          selectionMode={selectionMode}
          onSelectAll={selectAll}
          onEmptySelection={emptySelection}
          onClearSelection={clearSelection}
        />
        <div className="manager-content-frame">
          <div ref={scrollRef} className="manager-content" data-testid="manager-content">
            <div ref={innerRef} className="manager-content-inner">
              {model.empty ? (
                <EmptyState icon={<FolderOpen size={26} />} title={empty.title} description={empty.text} />
              ) : (
                <FileList
                  mode={viewMode}
                  ivraFiles={model.ivraFiles}
                  showCards={model.showCards}
                  entries={model.pageEntries}
                  scrollRef={scrollRef}
                  columnOrder={columnOrder}
                  onReorderColumns={reorder}
                  catalog={catalog}
                  onUpdate={update}
                  activeTagFilters={activeTags}
                  onToggleTagFilter={toggleTag}
                  selection={selection}
                  onToggleSelect={toggleSelect}
                  multiSelect={multiSelect}
                  onToggleMultiSelect={toggleMultiSelect}
                />
              )}
            </div>
          </div>
          {drop.over && (
            <div className="manager-drop-overlay" role="status">
              <span className="manager-drop-icon" aria-hidden="true">
                {dropIcon(drop.kinds)}
              </span>
              <strong className="manager-drop-title">{DROP_TEXTS.release}</strong>
              <span className="manager-drop-kinds">
                {drop.kinds.length > 0 ? drop.kinds.map((kind) => DROP_KIND_LABEL[kind]).join(" / ") : DROP_TEXTS.anyKind}
              </span>
            </div>
          )}
        </div>
        <Pagination page={model.page} pages={model.pages} onPage={setPage} />
      </section>
      {updateDialog}
    </div>
  );
}
