// Usage events for the maker's service. Sending never fails towards the
// caller and may outlive the page.

import { fetchWithDeadline, getAuthHeader, serviceUrl } from "./apiClient";

export async function trackEvent(event: string, fields: Record<string, unknown> = {}): Promise<void> {
  try {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    const auth = getAuthHeader();
    if (auth) headers.Authorization = auth;
    const body = JSON.stringify({ event, ...fields, ts: new Date().toISOString() });
    await fetchWithDeadline(serviceUrl("/api/v1/track"), { method: "POST", headers, body, keepalive: true });
  } catch {
    // Usage events are best effort.
  }
}

export const trackAppLaunch = () => trackEvent("app_launch");

export const trackAppAction = (action: string) => trackEvent("app_action", { action });

export const trackContentView = (story: { id: string; title?: string | null }) =>
  trackEvent("content_view", { postId: story.id, title: story.title ?? "" });
