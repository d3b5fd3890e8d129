import { ClipboardCopy, Folder, FolderOpen, FolderPlus, Pencil, Trash2 } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type HTMLAttributes, type MouseEvent } from "react";
import { createPortal } from "react-dom";

import {
  MAINTENANCE_TEXTS,
  ROOT_KINDS,
  installStore,
  joinPaths,
  lastPathComponent,
  trimTrailingSeparators,
  useInstallStore,
  useRootRefusals,
  type InstallationRecord,
  type RootKind,
} from "../install";
import {
  ConfirmDialog,
  ContextMenu,
  errorMessage,
  fillPlaceholder,
  isDesktopMode,
  keyboardMenuPoint,
  openFolder,
  t,
  toast,
  updateToast,
  useLang,
  type ContextMenuItem,
} from "../lib";
import { useFavoritesStore } from "../market";
import { isOutsideDrag, takeDragPayload } from "./dragPayload";
import {
  KIND_LABEL_KEYS,
  buildSidebarModel,
  configuredRoots,
  dirNodeId,
  filterGroups,
  isBadFolderName,
  isFixedFolder,
  nodeRecords,
  offersFolderActions,
  opensAtFirst,
  renameParent,
  typeNodeId,
  type FolderNode,
  type TypeGroup,
} from "./sidebarModel";
import { SIDEBAR_TEXTS, SIDEBAR_TIPS, TIP_MS } from "./texts";
import type { UpdateEntry } from "./viewModel";

export interface ManagerSidebarProps {
  installations: readonly InstallationRecord[];
  selectedNode: string | null;
  onSelectNode(node: string): void;
  needsAttentionCount: number;
  disabledCount: number;
  archiveCount: number;
  updates: readonly UpdateEntry[];
  onUpdatePlugin(pluginId: string): void;
  searchQuery: string;
}

type InlineField = { mode: "new"; kind: string; parent: string } | { mode: "rename"; kind: string; path: string };
type Menu = { at: { x: number; y: number }; items: ContextMenuItem[] };
type TrashTarget = { path: string; name: string; pluginIds: string[] };

function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return node;
  }
  return null;
}

/** Keeps a clicked item where it was on screen while the tree opens below it. */
function keepPlace(element: HTMLElement | null): void {
  if (!element) return;
  const before = element.getBoundingClientRect().top;
  requestAnimationFrame(() => {
    const moved = element.getBoundingClientRect().top - before;
    const scroller = scrollParent(element);
    if (scroller && moved !== 0) scroller.scrollTop += moved;
  });
}

function FolderField({
  placeholder,
  initial,
  onCommit,
  onCancel,
}: {
  placeholder: string;
  initial: string;
  onCommit(name: string): void;
  onCancel(): void;
}) {
  const done = useRef(false);
  const end = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    const name = text?.trim() ?? "";
    if (name) onCommit(name);
    else onCancel();
  };
  return (
    <input
      className="manager-tree-field"
      placeholder={placeholder}
      aria-label={placeholder}
      defaultValue={initial}
      autoFocus
      onFocus={(event) => event.currentTarget.select()}
      onKeyDown={(event) => {
        if (event.key === "Enter") end(event.currentTarget.value);
        if (event.key === "Escape") end(null);
      }}
      onBlur={(event) => end(event.currentTarget.value)}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
    />
  );
}

// What a folder of the tree needs from the sidebar. The functions stay the
// same object for the sidebar's life, so that a folder that shows nothing new
// is not drawn again.
interface TreeActions {
  select(id: string): void;
  toggleFolder(id: string, open: boolean): void;
  folderMenu(event: MouseEvent, kind: string, node: FolderNode): void;
  folderKeyMenu(at: { x: number; y: number }, kind: string, node: FolderNode): void;
  dropProps(id: string, folder: string, acceptOutside: boolean): DropProps;
  commitRename(path: string, name: string): void;
  commitNew(parent: string, name: string): void;
  cancelField(): void;
}

type DropProps = Pick<HTMLAttributes<HTMLElement>, "onDragEnter" | "onDragOver" | "onDragLeave" | "onDrop">;

interface FolderBranchProps {
  kind: string;
  node: FolderNode;
  depth: number;
  chain: boolean;
  /** Each shown folder's parent, by node id: which folders a change of selection or expansion reaches. */
  parents: ReadonlyMap<string, string>;
  selectedNode: string | null;
  dropTarget: string | null;
  /** The inline field, unless it is a new folder at a section's own level (the section shows that one). */
  field: InlineField | null;
  folderOpen: Readonly<Record<string, boolean>>;
  searching: boolean;
  dirSuffix: string;
  actions: TreeActions;
}

/** Whether the node `id` is `target` or one of the folders above it. */
function reaches(parents: ReadonlyMap<string, string>, id: string, target: string | null): boolean {
  for (let at = target; at !== null && at !== undefined; at = parents.get(at) ?? null) if (at === id) return true;
  return false;
}

function fieldNode(field: InlineField | null): string | null {
  if (!field) return null;
  return dirNodeId(field.kind, field.mode === "new" ? field.parent : field.path);
}

// A folder is drawn again only when something it or a folder below it shows
// has changed: its own data, or a selection, drop target, inline field or
// expansion that reaches it.
function sameBranch(prev: FolderBranchProps, next: FolderBranchProps): boolean {
  if (
    prev.kind !== next.kind ||
    prev.node !== next.node ||
    prev.depth !== next.depth ||
    prev.chain !== next.chain ||
    prev.parents !== next.parents ||
    prev.dirSuffix !== next.dirSuffix ||
    prev.actions !== next.actions
  )
    return false;
  const id = dirNodeId(next.kind, next.node.dirPath);
  const { parents } = next;
  const moved = (a: string | null, b: string | null) => a !== b && (reaches(parents, id, a) || reaches(parents, id, b));
  if (moved(prev.selectedNode, next.selectedNode) || moved(prev.dropTarget, next.dropTarget)) return false;
  if (prev.field !== next.field && (reaches(parents, id, fieldNode(prev.field)) || reaches(parents, id, fieldNode(next.field))))
    return false;
  if (next.node.children.length === 0) return true;
  if (prev.searching !== next.searching) return false;
  if (prev.folderOpen !== next.folderOpen) {
    for (const key of new Set([...Object.keys(prev.folderOpen), ...Object.keys(next.folderOpen)])) {
      if (prev.folderOpen[key] !== next.folderOpen[key] && reaches(parents, id, key)) return false;
    }
  }
  return true;
}

function NewFolderRow({ parent, depth, actions }: { parent: string; depth: number; actions: TreeActions }) {
  return (
    <div className="manager-tree-field-row" style={{ paddingLeft: `calc(${depth} * var(--manager-tree-indent))` }}>
      <FolderField
        placeholder={SIDEBAR_TEXTS.newFolderPlaceholder}
        initial=""
        onCommit={(name) => actions.commitNew(parent, name)}
        onCancel={actions.cancelField}
      />
    </div>
  );
}

const FolderBranch = memo(function Branch(props: FolderBranchProps) {
  const { kind, node, depth, chain, selectedNode, dropTarget, field, folderOpen, searching, actions } = props;
  const id = dirNodeId(kind, node.dirPath);
  const hasChildren = node.children.length > 0;
  const open = hasChildren && (searching || (folderOpen[id] ?? (chain && opensAtFirst(node))));
  const label = depth === 0 ? `${node.dirName} ${props.dirSuffix}` : node.dirName;
  const indent = { paddingLeft: `calc(${depth} * var(--manager-tree-indent) + var(--manager-tree-pad))` };
  const renamingHere = field?.mode === "rename" && field.kind === kind && field.path === node.dirPath;
  const fieldBelow = field?.mode === "new" && field.kind === kind && field.parent === node.dirPath;
  const classes = ["manager-tree-item"];
  if (selectedNode === id) classes.push("is-selected");
  if (dropTarget === id) classes.push("is-drop-target");
  return (
    <div className="manager-tree-branch">
      {renamingHere ? (
        <div className="manager-tree-field-row" style={indent}>
          <FolderField
            placeholder={SIDEBAR_TEXTS.folderNamePlaceholder}
            initial={node.dirName}
            onCommit={(name) => actions.commitRename(node.dirPath, name)}
            onCancel={actions.cancelField}
          />
        </div>
      ) : (
        <div
          role="treeitem"
          aria-selected={selectedNode === id}
          aria-expanded={hasChildren ? open : undefined}
          tabIndex={0}
          className={classes.join(" ")}
          style={indent}
          title={node.dirPath}
          data-node-id={id}
          onClick={(event) => {
            actions.select(id);
            if (hasChildren && !open) {
              keepPlace(event.currentTarget);
              actions.toggleFolder(id, false);
            }
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              actions.select(id);
            }
            const at = event.target === event.currentTarget ? keyboardMenuPoint(event) : null;
            if (at) actions.folderKeyMenu(at, kind, node);
          }}
          onContextMenu={(event) => actions.folderMenu(event, kind, node)}
          {...actions.dropProps(id, node.dirPath, false)}
        >
          <button
            type="button"
            className="manager-tree-chevron"
            tabIndex={-1}
            aria-hidden={!hasChildren}
            disabled={!hasChildren}
            onClick={(event) => {
              event.stopPropagation();
              if (hasChildren) {
                keepPlace(event.currentTarget);
                actions.toggleFolder(id, open);
              }
            }}
          >
            {hasChildren ? (open ? "▼" : "▶") : ""}
          </button>
          <Folder size={14} className="manager-tree-icon" aria-hidden="true" />
          <span className="manager-tree-label">{label}</span>
          <span className="manager-count">{node.totalCount}</span>
        </div>
      )}
      {fieldBelow && <NewFolderRow parent={node.dirPath} depth={depth + 1} actions={actions} />}
      {open &&
        node.children.map((child) => (
          <FolderBranch
            key={dirNodeId(kind, child.dirPath)}
            {...props}
            node={child}
            depth={depth + 1}
            chain={chain && opensAtFirst(node)}
          />
        ))}
    </div>
  );
}, sameBranch);

/** Each shown folder's parent, by node id. */
function branchParents(groups: readonly TypeGroup[]): Map<string, string> {
  const parents = new Map<string, string>();
  const visit = (kind: string, node: FolderNode) => {
    const id = dirNodeId(kind, node.dirPath);
    for (const child of node.children) {
      parents.set(dirNodeId(kind, child.dirPath), id);
      visit(kind, child);
    }
  };
  for (const group of groups) for (const root of group.roots) visit(group.type, root);
  return parents;
}

// The sidebar takes only what changes its look: a change of selection in the
// list or of the view mode leaves it alone.
export const ManagerSidebar = memo(function ManagerSidebar({
  installations,
  selectedNode,
  onSelectNode,
  needsAttentionCount,
  disabledCount,
  archiveCount,
  updates,
  onUpdatePlugin,
  searchQuery,
}: ManagerSidebarProps) {
  useLang();
  const scannedDirs = useInstallStore((state) => state.scannedDirs);
  const manifest = useInstallStore((state) => state.manifest);
  const favoriteIds = useFavoritesStore((state) => state.favoriteIds);
  const configured = configuredRoots(manifest);
  const refusals = useRootRefusals({
    dctl: configured.dctl || null,
    lut: configured.lut || null,
    powergrade: configured.powergrade || null,
    scripts: configured.scripts || null,
  });
  // A refused root is no root here: its folders are neither shown nor changed.
  const roots = {
    dctl: refusals.dctl ? "" : configured.dctl,
    lut: refusals.lut ? "" : configured.lut,
    powergrade: refusals.powergrade ? "" : configured.powergrade,
    scripts: refusals.scripts ? "" : configured.scripts,
  };
  const refusedKey = Object.values(refusals)
    .map((refusal) => refusal.path)
    .join("\n");
  const model = useMemo(
    () => buildSidebarModel(installations, scannedDirs, roots, refusedKey ? refusedKey.split("\n") : []),
    // The tree changes with the roots, not with every new manifest object.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [installations, scannedDirs, roots.dctl, roots.lut, roots.powergrade, roots.scripts, refusedKey],
  );
  const searching = searchQuery.trim() !== "";
  const groups = useMemo(() => filterGroups(model.typeGroups, searchQuery), [model.typeGroups, searchQuery]);

  const [tip, setTip] = useState(0);
  const [groupOpen, setGroupOpen] = useState<Record<string, boolean>>({});
  const [folderOpen, setFolderOpen] = useState<Record<string, boolean>>({});
  const [updatesOpen, setUpdatesOpen] = useState(false);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [field, setField] = useState<InlineField | null>(null);
  const [trash, setTrash] = useState<TrashTarget | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);

  useEffect(() => {
    const timer = setInterval(() => setTip((n) => (n + 1) % SIDEBAR_TIPS.length), TIP_MS);
    return () => clearInterval(timer);
  }, []);

  const favoriteCount = useMemo(() => {
    const favorites = new Set(favoriteIds);
    return installations.filter((r) => r.status !== "removed" && favorites.has(r.pluginId)).length;
  }, [installations, favoriteIds]);
  const allCount = searching ? groups.reduce((sum, g) => sum + g.totalCount, 0) : model.allCount;
  const rootOf = (kind: string) => (roots as Record<string, string>)[kind] ?? "";

  // ---- folder actions ----

  const openIn = async (path: string) => {
    if (!isDesktopMode() || !path) return;
    try {
      await openFolder(path);
    } catch {
      toast.error(SIDEBAR_TEXTS.openFailed);
    }
  };
  const copy = async (path: string) => {
    try {
      await navigator.clipboard.writeText(path);
      toast.info(SIDEBAR_TEXTS.pathCopied);
    } catch {
      toast.error(SIDEBAR_TEXTS.copyFailed);
    }
  };
  const createFolder = async (parent: string, name: string, kind: string) => {
    if (isBadFolderName(name)) {
      toast.error(MAINTENANCE_TEXTS.badFolderName);
      return;
    }
    try {
      const asked = (ROOT_KINDS as readonly string[]).includes(kind) ? (kind as RootKind) : undefined;
      const made = await installStore.getState().createDirUnder(parent, name, asked);
      if (made === null) toast.error(SIDEBAR_TEXTS.folderExists(name));
      else {
        // The new folder shows at once, under the folder it was made in, chosen.
        setGroupOpen((state) => ({ ...state, [kind]: true }));
        setFolderOpen((state) => ({ ...state, [dirNodeId(kind, trimTrailingSeparators(parent))]: true }));
        onSelectNode(dirNodeId(kind, made));
        toast.success(SIDEBAR_TEXTS.folderCreated(name));
      }
    } catch (error) {
      toast.error(errorMessage(error, SIDEBAR_TEXTS.createFailed));
    }
  };
  const renameFolder = async (path: string, name: string) => {
    if (isBadFolderName(name)) {
      toast.error(MAINTENANCE_TEXTS.badFolderName);
      return;
    }
    const target = joinPaths(renameParent(path), name);
    if (target === path) return;
    try {
      await installStore.getState().renameDir(path, target);
      toast.success(SIDEBAR_TEXTS.folderRenamed(name));
    } catch (error) {
      toast.error(errorMessage(error, SIDEBAR_TEXTS.renameFailed));
    }
  };
  // The Trash takes the records the node counted when it was chosen, and no
  // other: not another kind's, nor the application's own installations.
  const trashFolder = async (target: TrashTarget) => {
    let moved = 0;
    const total = target.pluginIds.length;
    const progress = (done: number) =>
      fillPlaceholder(fillPlaceholder(fillPlaceholder(t("manager.trashProgress"), "name", target.name), "done", done), "total", total);
    const toastId = toast.loading(progress(0));
    for (const [i, pluginId] of target.pluginIds.entries()) {
      try {
        await installStore.getState().uninstallPlugin(pluginId);
        moved++;
      } catch {
        // One file that cannot move leaves the others to go on.
      }
      updateToast(toastId, { message: progress(i + 1) });
    }
    // The folder it emptied holds no add-on now: a scan leaves it out of the tree.
    try {
      await installStore.getState().scanInstallRoots();
    } catch (error) {
      console.log(SIDEBAR_TEXTS.trashRescanFailed, error);
    }
    updateToast(toastId, { type: "success", message: SIDEBAR_TEXTS.trashDone(moved), duration: 4000 });
  };
  const moveInto = async (folder: string) => {
    const payload = takeDragPayload();
    if (!payload || !folder) return;
    try {
      await installStore.getState().moveFileToDir(payload, folder);
      toast.success(SIDEBAR_TEXTS.movedTo(lastPathComponent(folder)));
    } catch (error) {
      toast.error(errorMessage(error, SIDEBAR_TEXTS.moveFailed));
    }
  };

  // ---- expansion ----

  const isGroupOpen = (kind: string) => searching || (groupOpen[kind] ?? true);
  const toggleFolder = (id: string, open: boolean) => setFolderOpen((state) => ({ ...state, [id]: !open }));

  // ---- drop targets ----

  // WebKit offers the drop only to an element that takes both the enter and the overs.
  const accept = (id: string, acceptOutside: boolean) => (event: DragEvent) => {
    if (!acceptOutside && isOutsideDrag(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    setDropTarget(id);
  };
  const dropProps = (id: string, folder: string, acceptOutside: boolean) => ({
    onDragEnter: accept(id, acceptOutside),
    onDragOver: accept(id, acceptOutside),
    onDragLeave() {
      setDropTarget((current) => (current === id ? null : current));
    },
    onDrop(event: DragEvent) {
      if (!acceptOutside && isOutsideDrag(event)) return;
      event.preventDefault();
      setDropTarget(null);
      void moveInto(folder);
    },
  });

  // ---- menus ----

  const openMenu = (event: MouseEvent, items: ContextMenuItem[]) => {
    event.preventDefault();
    event.stopPropagation();
    setMenu({ at: { x: event.clientX, y: event.clientY }, items });
  };
  const headerMenu = (kind: string): ContextMenuItem[] => [
    { id: "open", label: t("manager.openInFinder"), icon: <FolderOpen size={14} />, onClick: () => void openIn(rootOf(kind)) },
    {
      id: "new",
      label: SIDEBAR_TEXTS.newFolder,
      icon: <FolderPlus size={14} />,
      disabled: !rootOf(kind) || !offersFolderActions(rootOf(kind), roots),
      onClick: () => {
        setGroupOpen((state) => ({ ...state, [kind]: true }));
        setField({ mode: "new", kind, parent: rootOf(kind) });
      },
    },
  ];
  const folderMenu = (kind: string, node: FolderNode): ContextMenuItem[] => [
    { id: "reveal", label: SIDEBAR_TEXTS.reveal, icon: <FolderOpen size={14} />, onClick: () => void openIn(node.dirPath) },
    { id: "copy", label: SIDEBAR_TEXTS.copyPath, icon: <ClipboardCopy size={14} />, onClick: () => void copy(node.dirPath) },
    ...(offersFolderActions(node.dirPath, roots) ? changeMenu(kind, node) : []),
  ];
  const changeMenu = (kind: string, node: FolderNode): ContextMenuItem[] => [
    ...(isFixedFolder(node.dirPath, manifest)
      ? []
      : [
          {
            id: "rename",
            label: SIDEBAR_TEXTS.rename,
            icon: <Pencil size={14} />,
            onClick: () => setField({ mode: "rename", kind, path: node.dirPath }),
          },
        ]),
    {
      id: "new",
      label: SIDEBAR_TEXTS.newFolder,
      icon: <FolderPlus size={14} />,
      onClick: () => {
        setFolderOpen((state) => ({ ...state, [dirNodeId(kind, node.dirPath)]: true }));
        setField({ mode: "new", kind, parent: node.dirPath });
      },
    },
    {
      id: "trash",
      label: SIDEBAR_TEXTS.moveToTrash,
      icon: <Trash2 size={14} />,
      danger: true,
      onClick: () => setTrash({ path: node.dirPath, name: node.dirName, pluginIds: nodeRecords(node).map((r) => r.pluginId) }),
    },
  ];

  // ---- the tree ----

  const atSectionLevel = (kind: string, parent: string) =>
    !!rootOf(kind) && trimTrailingSeparators(parent) === trimTrailingSeparators(rootOf(kind));
  // The folders' handlers, one object for the sidebar's life that calls the
  // latest of this render's functions.
  const live = {
    select: onSelectNode,
    toggleFolder,
    folderMenu: (event: MouseEvent, kind: string, node: FolderNode) => openMenu(event, folderMenu(kind, node)),
    folderKeyMenu: (at: { x: number; y: number }, kind: string, node: FolderNode) => setMenu({ at, items: folderMenu(kind, node) }),
    dropProps,
    commitRename: (path: string, name: string) => {
      setField(null);
      void renameFolder(path, name);
    },
    commitNew: (parent: string, name: string) => {
      const kind = field?.mode === "new" ? field.kind : "";
      setField(null);
      void createFolder(parent, name, kind);
    },
  };
  const latest = useRef(live);
  useLayoutEffect(() => {
    latest.current = live;
  });
  const actions = useMemo<TreeActions>(
    () => ({
      select: (id) => latest.current.select(id),
      toggleFolder: (id, open) => latest.current.toggleFolder(id, open),
      folderMenu: (event, kind, node) => latest.current.folderMenu(event, kind, node),
      folderKeyMenu: (at, kind, node) => latest.current.folderKeyMenu(at, kind, node),
      dropProps: (id, folder, acceptOutside) => latest.current.dropProps(id, folder, acceptOutside),
      commitRename: (path, name) => latest.current.commitRename(path, name),
      commitNew: (parent, name) => latest.current.commitNew(parent, name),
      cancelField: () => setField(null),
    }),
    [],
  );
  // The search shows some of the folders, each under the same parent.
  const parents = useMemo(() => branchParents(model.typeGroups), [model.typeGroups]);
  const dirSuffix = t("manager.dirSuffix");
  const branchField = field?.mode === "new" && atSectionLevel(field.kind, field.parent) ? null : field;

  const renderGroup = (group: TypeGroup) => {
    const open = isGroupOpen(group.type);
    const id = typeNodeId(group.type);
    const key = KIND_LABEL_KEYS[group.type];
    const sectionField = field?.mode === "new" && field.kind === group.type && atSectionLevel(group.type, field.parent);
    const classes = ["manager-tree-header"];
    if (selectedNode === id) classes.push("is-selected");
    if (dropTarget === id) classes.push("is-drop-target");
    return (
      <section key={group.type} className="manager-tree-section" aria-label={group.typeLabel}>
        <div
          role="button"
          tabIndex={0}
          className={classes.join(" ")}
          data-node-id={id}
          onClick={(event) => {
            onSelectNode(id);
            if (!open) {
              keepPlace(event.currentTarget);
              setGroupOpen((state) => ({ ...state, [group.type]: true }));
            }
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              onSelectNode(id);
            }
            const at = event.target === event.currentTarget ? keyboardMenuPoint(event) : null;
            if (at) setMenu({ at, items: headerMenu(group.type) });
          }}
          onContextMenu={(event) => openMenu(event, headerMenu(group.type))}
          {...dropProps(id, rootOf(group.type), true)}
        >
          <button
            type="button"
            className="manager-tree-chevron"
            tabIndex={-1}
            aria-label={open ? "Collapse" : "Expand"}
            onClick={(event) => {
              event.stopPropagation();
              keepPlace(event.currentTarget);
              setGroupOpen((state) => ({ ...state, [group.type]: !open }));
            }}
          >
            {open ? "▼" : "▶"}
          </button>
          {group.icon && <span aria-hidden="true">{group.icon}</span>}
          <span className="manager-tree-label">{key ? t(key) : group.typeLabel}</span>
          <span className="manager-count">{group.totalCount}</span>
        </div>
        {open && (
          <div role="group">
            {group.roots.map((root) => (
              <FolderBranch
                key={dirNodeId(group.type, root.dirPath)}
                kind={group.type}
                node={root}
                depth={0}
                chain
                parents={parents}
                selectedNode={selectedNode}
                dropTarget={dropTarget}
                field={branchField}
                folderOpen={folderOpen}
                searching={searching}
                dirSuffix={dirSuffix}
                actions={actions}
              />
            ))}
            {sectionField && <NewFolderRow parent={field.parent} depth={1} actions={actions} />}
            {group.roots.length === 0 && !sectionField && <p className="manager-tree-empty">{SIDEBAR_TEXTS.noDirectories}</p>}
          </div>
        )}
      </section>
    );
  };

  const pinned = (id: string, icon: string, label: string, count?: number) => (
    <button
      key={id}
      type="button"
      className={selectedNode === id ? "manager-pinned is-selected" : "manager-pinned"}
      data-node-id={id}
      onClick={() => onSelectNode(id)}
    >
      <span aria-hidden="true">{icon}</span>
      <span className="manager-tree-label">{label}</span>
      {count !== undefined && <span className="manager-count">{count}</span>}
    </button>
  );

  return (
    <nav className="manager-sidebar" aria-label="Folders">
      <p className="manager-tips" aria-live="polite">
        {SIDEBAR_TIPS[tip]}
      </p>
      <div className="manager-sidebar-scroll">
        <button
          type="button"
          className={selectedNode === "all" ? "manager-pinned manager-all is-selected" : "manager-pinned manager-all"}
          data-node-id="all"
          onClick={() => onSelectNode("all")}
        >
          <span className="manager-tree-label">{t("manager.allFiles")}</span>
          <span className="manager-count">{allCount}</span>
        </button>
        <div role="tree" className="manager-tree">
          {groups.map(renderGroup)}
        </div>
        <div className="manager-pinned-list">
          {pinned("recent", "🕘", t("manager.recent"))}
          {model.ivraCount > 0 && pinned("ivra", "📦", t("manager.ivraworksSeries"), model.ivraCount)}
          {pinned("favorites", "⭐", t("manager.favorites"), favoriteCount)}
        </div>
        {updates.length > 0 && (
          <section className="manager-updates" aria-label={t("manager.updates")}>
            <button type="button" className="manager-updates-header" aria-expanded={updatesOpen} onClick={() => setUpdatesOpen((o) => !o)}>
              <span className="manager-tree-chevron" aria-hidden="true">
                {updatesOpen ? "▼" : "▶"}
              </span>
              <span className="manager-tree-label">{t("manager.updates")}</span>
              <span className="manager-count">{updates.length}</span>
            </button>
            {updatesOpen &&
              updates.map((entry) => (
                <div key={entry.pluginId} className="manager-update">
                  <span className="manager-update-name">{entry.pluginName}</span>
                  <span className="manager-update-versions">
                    {entry.installedVersion} → {entry.latestVersion}
                  </span>
                  <button
                    type="button"
                    className="ivra-button ivra-button-primary manager-update-button"
                    onClick={() => onUpdatePlugin(entry.pluginId)}
                  >
                    {t("manager.update")}
                  </button>
                </div>
              ))}
          </section>
        )}
      </div>
      <dl className="manager-stats">
        <div title={t("manager.totalInstalled")}>
          <dt>{t("manager.installed")}</dt>
          <dd>{model.allCount}</dd>
        </div>
        <div title={t("manager.needsAttention")}>
          <dt>{t("manager.issues")}</dt>
          <dd>{needsAttentionCount}</dd>
        </div>
        <div title={t("manager.disabled")}>
          <dt>{t("manager.disabled")}</dt>
          <dd>{disabledCount}</dd>
        </div>
        <div title={t("manager.archivedPlaceholders")}>
          <dt>{t("manager.archive")}</dt>
          <dd>{archiveCount}</dd>
        </div>
      </dl>
      {menu && <ContextMenu items={menu.items} position={menu.at} onClose={() => setMenu(null)} />}
      {trash &&
        createPortal(
          <ConfirmDialog
            open
            title={SIDEBAR_TEXTS.trashTitle(trash.name)}
            message={SIDEBAR_TEXTS.trashMessage(trash.pluginIds.length)}
            confirmLabel={SIDEBAR_TEXTS.moveToTrash}
            cancelLabel={t("common.cancel")}
            variant="danger"
            onConfirm={() => {
              const target = trash;
              setTrash(null);
              void trashFolder(target);
            }}
            onCancel={() => setTrash(null)}
          />,
          document.body,
        )}
    </nav>
  );
});
