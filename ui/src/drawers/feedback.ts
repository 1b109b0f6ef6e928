// The feedback form's rules and the FeedbackPayload built from it.
//
// JSON cannot carry an image's raw bytes, so every inline image goes out as
// an attachment whose "data" is the image's data URL ("data:MIME;base64,…"),
// which the core's feedback sender decodes into the attachment's bytes. In
// the message the image is replaced by its attachment's name in brackets.
import type { FeedbackAttachment, FeedbackPayload } from '../records';

export const SUBJECTS = ['General', 'Report a bug', 'Feature request', 'Question / Support', 'Other'] as const;
export type Subject = (typeof SUBJECTS)[number];

export interface FeedbackForm {
  firstName: string;
  lastName: string;
  company: string;
  email: string;
  subject: Subject;
  /** The rich-text editor's HTML. */
  message: string;
}

export type FieldName = 'firstName' | 'lastName' | 'email' | 'message';

export const emptyForm = (): FeedbackForm => ({
  firstName: '', lastName: '', company: '', email: '', subject: 'General', message: '',
});

export const escapeHtml = (s: string) =>
  s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

// An inert document: nothing in the message loads or runs while it is read.
function fragment(html: string, doc: Document): HTMLElement {
  const inert = doc.implementation.createHTMLDocument('');
  const box = inert.createElement('div');
  box.innerHTML = html;
  return box;
}

/** A message is empty when it has neither text nor an image (markup alone is empty). */
export function messageIsEmpty(html: string, doc: Document = document): boolean {
  const box = fragment(html, doc);
  return (box.textContent ?? '').replace(/[\s\u00a0\u200b]+/g, '') === '' && !box.querySelector('img');
}

/** The required fields that are empty, in the form's order. */
export function missingFields(form: FeedbackForm, doc: Document = document): FieldName[] {
  const out: FieldName[] = [];
  if (!form.firstName.trim()) out.push('firstName');
  if (!form.lastName.trim()) out.push('lastName');
  if (!form.email.trim()) out.push('email');
  if (messageIsEmpty(form.message, doc)) out.push('message');
  return out;
}

const EXTENSIONS: Record<string, string> = {
  'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp', 'image/svg+xml': 'svg', 'image/bmp': 'bmp',
};

/** The content type of a data URL, or null when it is not one. */
export function dataUrlMime(src: string): string | null {
  const m = src.match(/^data:([a-z0-9.+-]+\/[a-z0-9.+-]+)?(?:;[^,]*)?,/i);
  if (!m) return null;
  return (m[1] ?? 'text/plain').toLowerCase();
}

/** The payload of a filled form; images become attachments named in the message. */
export function buildPayload(form: FeedbackForm, doc: Document = document): FeedbackPayload {
  const box = fragment(form.message, doc);
  const attachments: FeedbackAttachment[] = [];
  for (const img of [...box.querySelectorAll('img')]) {
    const src = img.getAttribute('src') ?? '';
    const mime = dataUrlMime(src);
    if (!mime) {
      img.remove();
      continue;
    }
    const name = `image-${attachments.length + 1}.${EXTENSIONS[mime] ?? 'bin'}`;
    attachments.push({ name, mime, data: src });
    img.replaceWith(box.ownerDocument.createTextNode(`[${name}]`));
  }
  const company = form.company.trim();
  const head = company ? `<p><strong>Company:</strong> ${escapeHtml(company)}</p>\n` : '';
  return {
    displayName: `${form.firstName.trim()} ${form.lastName.trim()}`,
    fromEmail: form.email.trim(),
    subject: form.subject,
    htmlBody: head + box.innerHTML,
    attachments,
  };
}
