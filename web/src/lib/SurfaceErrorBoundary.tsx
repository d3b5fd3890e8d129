import { Component, type ErrorInfo, type ReactNode } from "react";
import { TriangleAlert } from "lucide-react";

import "./lib.css";

interface Props {
  name?: string;
  children?: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

// Keeps a crash inside one surface: the surface is replaced by a panel with
// the error and a "Reload" that renders it again.
export class SurfaceErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`${this.props.name ?? "Surface"} crashed`, error, info.componentStack);
  }

  private reload = () => this.setState({ error: null, failed: false });

  render() {
    if (!this.state.failed) return this.props.children;
    const { error } = this.state;
    const message = error instanceof Error && error.message ? error.message : "An unexpected error occurred.";
    return (
      <div className="surface-crash" role="alert">
        <div className="surface-crash-panel">
          <TriangleAlert className="surface-crash-icon" size={28} aria-hidden="true" />
          <h2 className="surface-crash-title">{`${this.props.name ?? "Surface"} crashed`}</h2>
          <p className="surface-crash-message">{message}</p>
          <button type="button" className="ivra-button ivra-button-primary" onClick={this.reload}>
            Reload
          </button>
        </div>
      </div>
    );
  }
}
