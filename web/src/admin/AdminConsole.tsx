// The staff console: an access gate, the sidebar of sections and the view of
// the current one. Rights are the service's: nothing here caches an answer.

import { BarChart3, FileText, Filter, Package, ScrollText, Settings as SettingsIcon, Users } from "lucide-react";
import { useState, type ComponentType } from "react";

import { useAuthStore } from "../account";
import { usePostsStore } from "../hub";
import { SurfaceErrorBoundary, t, useLang } from "../lib";
import { AdminSettingsView } from "./AdminSettingsView";
import { ContentEditor } from "./content/ContentEditor";
import { FunnelView } from "./FunnelView";
import { OverviewView } from "./OverviewView";
import { AdminPluginEditor } from "./plugins/AdminPluginEditor";
import { AdminPluginsView } from "./plugins/AdminPluginsView";
import { AdminUsersView } from "./users/AdminUsersView";
import { AuditLogView } from "./users/AuditLogView";
import "./admin.css";

export type AdminSectionId = "overview" | "content" | "plugins" | "users" | "audit" | "funnel" | "settings";

const ADMIN_SECTIONS: ReadonlyArray<{ id: AdminSectionId; label: string; icon: ComponentType<{ size?: number }> }> = [
  { id: "overview", label: "Overview", icon: BarChart3 },
  { id: "content", label: "Content", icon: FileText },
  { id: "plugins", label: "Plugins", icon: Package },
  { id: "users", label: "Users", icon: Users },
  { id: "audit", label: "Audit Log", icon: ScrollText },
  { id: "funnel", label: "Funnel", icon: Filter },
  { id: "settings", label: "Settings", icon: SettingsIcon },
];

export function AdminConsole() {
  useLang();
  const isBootstrapping = useAuthStore((state) => state.isBootstrapping);
  const user = useAuthStore((state) => state.user);
  const posts = usePostsStore((state) => state.posts);
  const setPosts = usePostsStore((state) => state.setPosts);
  const updatePost = usePostsStore((state) => state.updatePost);
  const [section, setSection] = useState<AdminSectionId>("content");
  const [editingContentId, setEditingContentId] = useState<string | null>(null);
  const [cropContentId, setCropContentId] = useState<string | null>(null);

  // A restore that runs while staff are signed in (another window's sign-in
  // sets one off) keeps the console, and the editor's unsaved work, mounted.
  if (isBootstrapping && !user?.isAdmin) return <p className="admin-gate">{t("common.loading")}</p>;
  if (!user?.isAdmin) return <p className="admin-gate">{t("admin.unauthorized")}</p>;

  return (
    <div className="admin-console">
      <nav className="admin-sidebar ivra-glass-card" aria-label="Admin sections">
        {ADMIN_SECTIONS.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            type="button"
            className={`admin-nav${section === id ? " is-active" : ""}`}
            aria-current={section === id ? "page" : undefined}
            onClick={() => setSection(id)}
          >
            <Icon size={15} />
            {label}
          </button>
        ))}
      </nav>
      <main className="admin-content">
        <SurfaceErrorBoundary key={section} name={`Admin ${section}`}>
          {section === "overview" ? <OverviewView /> : null}
          {section === "funnel" ? <FunnelView /> : null}
          {section === "settings" ? <AdminSettingsView /> : null}
          {section === "plugins" ? <AdminPluginsView /> : null}
          {section === "users" ? <AdminUsersView /> : null}
          {section === "audit" ? <AuditLogView /> : null}
          {section === "content" ? (
            <ContentEditor
              posts={posts}
              editingContentId={editingContentId}
              cropContentId={cropContentId}
              setEditingContentId={setEditingContentId}
              setCropContentId={setCropContentId}
              setContentPosts={setPosts}
              updateContentPost={updatePost}
            />
          ) : null}
        </SurfaceErrorBoundary>
      </main>
      <SurfaceErrorBoundary name="Admin plugin editor">
        <AdminPluginEditor />
      </SurfaceErrorBoundary>
    </div>
  );
}
