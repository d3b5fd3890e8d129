// The foundations every area builds on.
export * from "./commandBridge";
export * from "./apiClient";
export * from "./httpCache";
export * from "./usageTracker";
export * from "./toastStore";
export { ToastContainer } from "./ToastContainer";
export * from "./syncEvents";
export * from "./i18n";
export * from "./useOverlayLayer";
export { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";
export { SurfaceErrorBoundary } from "./SurfaceErrorBoundary";
export { EmptyState, type EmptyStateProps } from "./EmptyState";
export { OverlayPanel } from "./OverlayPanel";
export { SurfacePage } from "./SurfacePage";
export { startAction } from "./startAction";
export { designToken } from "./designTokens";
export { useRotation, ROTATION_MS, DOT_PULSE_MS, type Rotation } from "./useRotation";
export * from "./controls";
