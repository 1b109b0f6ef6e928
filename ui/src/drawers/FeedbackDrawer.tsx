import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { useT, type TextKey } from '../i18n';
import { buildPayload, emptyForm, missingFields, SUBJECTS, type FeedbackForm, type FieldName, type Subject } from './feedback';

const SUBJECT_LABELS: Record<Subject, TextKey> = {
  General: 'feedback.subject.general',
  'Report a bug': 'feedback.subject.bug',
  'Feature request': 'feedback.subject.feature',
  'Question / Support': 'feedback.subject.question',
  Other: 'feedback.subject.other',
};

type Status = { kind: 'idle' } | { kind: 'sending' } | { kind: 'sent' } | { kind: 'failed'; text: string };

/** The editor's formatting commands (the web view's own rich-text editing). */
const TOOLS: readonly { cmd: string; label: string; title: TextKey; cls: string }[] = [
  { cmd: 'bold', label: 'B', title: 'feedback.tool.bold', cls: 'tool-bold' },
  { cmd: 'italic', label: 'I', title: 'feedback.tool.italic', cls: 'tool-italic' },
  { cmd: 'underline', label: 'U', title: 'feedback.tool.underline', cls: 'tool-underline' },
  { cmd: 'insertUnorderedList', label: '•', title: 'feedback.tool.bullets', cls: 'tool-bullets' },
  { cmd: 'insertOrderedList', label: '1.', title: 'feedback.tool.numbers', cls: 'tool-numbers' },
];

const MAX_IMAGE_BYTES = 8 * 1024 * 1024;

export function FeedbackDrawer() {
  const t = useT();
  const [form, setForm] = useState<FeedbackForm>(emptyForm());
  const [missing, setMissing] = useState<FieldName[]>([]);
  const [status, setStatus] = useState<Status>({ kind: 'idle' });
  const editor = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);

  const set = <K extends keyof FeedbackForm>(key: K, value: FeedbackForm[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    setMissing((m) => m.filter((x) => x !== key));
  };
  const syncMessage = () => set('message', editor.current?.innerHTML ?? '');
  const exec = (cmd: string, value?: string) => {
    editor.current?.focus();
    document.execCommand(cmd, false, value);
    syncMessage();
  };
  const addLink = () => {
    const url = window.prompt(t('feedback.linkPrompt'), 'https://');
    if (url && /^https?:\/\/\S+$/.test(url)) exec('createLink', url);
  };
  const addImages = (files: FileList | null) => {
    for (const file of [...(files ?? [])]) {
      if (!file.type.startsWith('image/') || file.size > MAX_IMAGE_BYTES) continue;
      const reader = new FileReader();
      reader.onload = () => {
        if (typeof reader.result !== 'string') return;
        editor.current?.focus();
        const img = document.createElement('img');
        img.src = reader.result;
        img.alt = file.name;
        const sel = window.getSelection();
        if (sel && sel.rangeCount && editor.current?.contains(sel.anchorNode)) {
          const range = sel.getRangeAt(0);
          range.deleteContents();
          range.insertNode(img);
          range.setStartAfter(img);
        } else {
          editor.current?.appendChild(img);
        }
        syncMessage();
      };
      reader.readAsDataURL(file);
    }
    if (picker.current) picker.current.value = '';
  };
  const clear = () => {
    setForm(emptyForm());
    if (editor.current) editor.current.innerHTML = '';
    setMissing([]);
    setStatus({ kind: 'idle' });
  };
  const send = async () => {
    const current = { ...form, message: editor.current?.innerHTML ?? form.message };
    const empty = missingFields(current);
    setMissing(empty);
    if (empty.length) return;
    setStatus({ kind: 'sending' });
    try {
      await invoke('send_feedback', { payload: buildPayload(current) });
      clear();
      setStatus({ kind: 'sent' });
    } catch (e) {
      // The form keeps what was typed, so that it can be sent again.
      setStatus({ kind: 'failed', text: errorText(e) });
    }
  };
  const field = (key: 'firstName' | 'lastName' | 'company' | 'email', label: TextKey, type = 'text', required = true) => (
    <label class={`fb-field fb-${key}${missing.includes(key as FieldName) ? ' missing' : ''}`}>
      <span>{t(label)}{required && ' *'}</span>
      <input
        type={type}
        name={key}
        value={form[key]}
        aria-invalid={missing.includes(key as FieldName)}
        onInput={(ev) => set(key, (ev.target as HTMLInputElement).value)}
      />
    </label>
  );
  const sending = status.kind === 'sending';
  // noValidate: the core checks the address and its text is shown here, not the web view's own tooltip.
  return (
    <form class="feedback" noValidate onSubmit={(ev) => { ev.preventDefault(); void send(); }}>
      <div class="fb-row">
        {field('firstName', 'feedback.firstName')}
        {field('lastName', 'feedback.lastName')}
      </div>
      {field('company', 'feedback.company', 'text', false)}
      {field('email', 'feedback.email', 'email')}
      <label class="fb-field fb-subject">
        <span>{t('feedback.subject')}</span>
        <select name="subject" value={form.subject} onChange={(ev) => set('subject', (ev.target as HTMLSelectElement).value as Subject)}>
          {SUBJECTS.map((s) => <option key={s} value={s}>{t(SUBJECT_LABELS[s])}</option>)}
        </select>
      </label>
      <div class={`fb-field fb-message${missing.includes('message') ? ' missing' : ''}`}>
        <span id="fb-message-label">{t('feedback.message')} *</span>
        <div class="fb-toolbar" role="toolbar">
          {TOOLS.map((tool) => (
            <button key={tool.cmd} type="button" class={`btn icon ${tool.cls}`} title={t(tool.title)} aria-label={t(tool.title)}
              onMouseDown={(ev) => ev.preventDefault()} onClick={() => exec(tool.cmd)}>
              {tool.label}
            </button>
          ))}
          <button type="button" class="btn icon tool-link" title={t('feedback.tool.link')} aria-label={t('feedback.tool.link')}
            onMouseDown={(ev) => ev.preventDefault()} onClick={addLink}>↗</button>
          <button type="button" class="btn icon tool-image" title={t('feedback.tool.image')} aria-label={t('feedback.tool.image')}
            onClick={() => picker.current?.click()}>▣</button>
          <input ref={picker} type="file" accept="image/*" multiple class="fb-picker" hidden onChange={(ev) => addImages((ev.target as HTMLInputElement).files)} />
        </div>
        <div
          ref={editor}
          class="fb-editor selectable"
          contentEditable
          role="textbox"
          aria-multiline="true"
          aria-labelledby="fb-message-label"
          aria-invalid={missing.includes('message')}
          onInput={syncMessage}
          onPaste={(ev) => {
            // A pasted screenshot arrives as a file; it goes in as a data URL like a chosen one.
            const files = ev.clipboardData?.files;
            if (files && [...files].some((f) => f.type.startsWith('image/'))) {
              ev.preventDefault();
              addImages(files);
            }
          }}
          onDrop={(ev) => {
            const files = ev.dataTransfer?.files;
            if (files && files.length) {
              ev.preventDefault();
              addImages(files);
            }
          }}
        />
      </div>
      {missing.length > 0 && <p class="fb-status fb-missing">{t('feedback.required')}</p>}
      {status.kind === 'sent' && <p class="fb-status fb-sent">{t('feedback.sent')}</p>}
      {status.kind === 'failed' && (
        <p class="fb-status fb-failed" role="alert">{t('feedback.failed')} {status.text}</p>
      )}
      <div class="drawer-actions">
        <button type="button" class="btn fb-clear" onClick={clear} disabled={sending}>{t('feedback.clear')}</button>
        <button type="submit" class="btn primary fb-send" disabled={sending}>{sending ? t('feedback.sending') : t('feedback.send')}</button>
      </div>
    </form>
  );
}
