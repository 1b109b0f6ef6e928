import { Component, type ComponentChildren } from 'preact';
import { useT } from '../i18n';

export function ErrorPanel({ message, onRetry }: { message: string; onRetry: () => void }) {
  const t = useT();
  return (
    <div class="error-panel" role="alert">
      <h2>{t('panel.title')}</h2>
      <p class="selectable">{message}</p>
      <button type="button" class="btn primary" onClick={onRetry}>
        {t('panel.retry')}
      </button>
    </div>
  );
}

interface State {
  error: unknown;
  generation: number;
}

/** Shows the error panel in place of a view that failed to render; Retry renders it anew. */
export class ViewBoundary extends Component<{ children: ComponentChildren }, State> {
  state: State = { error: null, generation: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error('unknown error') };
  }

  componentDidCatch(error: unknown): void {
    console.error('view failed to render:', error);
  }

  render() {
    const { error, generation } = this.state;
    if (error) {
      const message = error instanceof Error ? error.message : String(error);
      return (
        <ErrorPanel
          message={message}
          onRetry={() => this.setState({ error: null, generation: generation + 1 })}
        />
      );
    }
    return <div key={generation} class="view-host">{this.props.children}</div>;
  }
}
