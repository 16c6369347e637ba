/** The credential fields' own buttons: copy code and PIN, show or hide the PIN. */

const COPIED_LABEL = 'Copiato';
const COPY_LABEL = 'Copia';
const COPIED_MS = 1200;

const SHOW_LABEL = 'Mostra';
const HIDE_LABEL = 'Nascondi';

/**
 * Copies the field's current value on each click (also while the PIN is
 * hidden). A successful copy shows "Copiato" for 1200 ms; a failed one
 * changes nothing. `usable` says whether the value may be copied at all: a
 * code that the next start replaces, or that no longer reaches anybody, is
 * never put on the clipboard (the button is also disabled then, see
 * credenziali-vista.ts; this covers a click that arrives anyway).
 */
export function installCopyButton(
  button: HTMLButtonElement,
  field: HTMLInputElement,
  usable: () => boolean = () => true,
): void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  button.addEventListener('click', async () => {
    if (!usable()) return;
    try {
      await navigator.clipboard.writeText(field.value);
    } catch {
      return;
    }
    button.textContent = COPIED_LABEL;
    clearTimeout(timer);
    timer = setTimeout(() => {
      button.textContent = COPY_LABEL;
    }, COPIED_MS);
  });
}

/**
 * Switches the PIN between hidden and plain text. The button says what it
 * does next ("Mostra" while hidden, "Nascondi" while shown) and is a toggle
 * for assistive technology: `aria-pressed` is true while the PIN is shown.
 */
export function installPinToggle(button: HTMLButtonElement, field: HTMLInputElement): void {
  const show = (): void => {
    const shown = field.type !== 'password';
    button.textContent = shown ? HIDE_LABEL : SHOW_LABEL;
    button.setAttribute('aria-pressed', String(shown));
  };
  button.addEventListener('click', () => {
    field.type = field.type === 'password' ? 'text' : 'password';
    show();
  });
  show();
}
