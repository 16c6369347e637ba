/** The credential fields' own buttons: copy code and PIN, show or hide the PIN. */

const COPIED_LABEL = 'Copiato';
const COPY_LABEL = 'Copia';
const COPIED_MS = 1200;

/**
 * Copies the field's current value on each click (also while the PIN is
 * hidden). A successful copy shows "Copiato" for 1200 ms; a failed one
 * changes nothing.
 */
export function installCopyButton(button: HTMLButtonElement, field: HTMLInputElement): void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  button.addEventListener('click', async () => {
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

/** Switches the PIN between hidden and plain text; the label stays "Mostra". */
export function installPinToggle(button: HTMLButtonElement, field: HTMLInputElement): void {
  button.addEventListener('click', () => {
    field.type = field.type === 'password' ? 'text' : 'password';
  });
}
