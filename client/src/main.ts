import { invoke } from './host';

async function avvio(): Promise<void> {
  const status = document.getElementById('status');
  try {
    const port = await invoke<number>('frame_port');
    if (status) status.textContent = `Pronto (${port})`;
  } catch (e) {
    if (status) status.textContent = String(e);
  }
}

void avvio();
