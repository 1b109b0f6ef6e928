import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ViewBoundary } from '../src/components/ErrorPanel';
import { setLanguage } from '../src/i18n';
import { interceptLinks } from '../src/links';
import { setTransport } from '../src/bridge';
import { useStandin, flush } from './helpers';

afterEach(() => {
  document.body.innerHTML = '';
  setTransport(null);
});

describe('view error panel', () => {
  it('shows title, message and a retry that renders the view anew', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    setLanguage('en');
    let fail = true;
    function Flaky() {
      if (fail) throw new Error('stream table unreadable');
      return <p class="ok">fine</p>;
    }
    const host = document.createElement('div');
    document.body.append(host);
    act(() => render(<ViewBoundary><Flaky /></ViewBoundary>, host));
    expect(host.querySelector('.error-panel h2')!.textContent).toBe('This view could not be shown');
    expect(host.querySelector('.error-panel p')!.textContent).toBe('stream table unreadable');
    fail = false;
    act(() => (host.querySelector('.error-panel button') as HTMLButtonElement).click());
    expect(host.querySelector('.ok')!.textContent).toBe('fine');
    expect(host.querySelector('.error-panel')).toBeNull();
  });
});

describe('links', () => {
  it('open web addresses through the core and never navigate the view', async () => {
    const core = useStandin();
    interceptLinks(document);
    document.body.innerHTML =
      '<a id="web" href="https://www.example.com/x">web</a><a id="file" href="file:///etc/passwd">f</a><a id="rel" href="other.html">r</a>';
    const clicks = ['web', 'file', 'rel'].map((id) => {
      const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(ev);
      return ev.defaultPrevented;
    });
    await flush();
    expect(clicks).toEqual([true, true, true]);
    expect(core.state.opened).toEqual(['https://www.example.com/x']);
  });
});
