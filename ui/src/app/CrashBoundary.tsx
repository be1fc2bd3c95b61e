// The crash screen: when a screen fails to render, show "页面渲染出错" with
// the message and stack, "重新加载" (reload the page) and "尝试恢复"
// (render the screens again).
import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: Error | null;
}

export class CrashBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="qn-crash" role="alert">
        <h2>页面渲染出错</h2>
        <p className="qn-crash-message">{error.message}</p>
        <pre className="qn-crash-stack">{error.stack ?? ''}</pre>
        <div className="qn-row">
          <button type="button" className="qn-btn qn-btn-primary" onClick={() => window.location.reload()}>
            重新加载
          </button>
          <button type="button" className="qn-btn" onClick={() => this.setState({ error: null })}>
            尝试恢复
          </button>
        </div>
      </div>
    );
  }
}
