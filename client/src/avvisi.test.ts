// Notices of what the operator did with the user's clipboard and files: their sentences, their
// sizes, the folder button, and that no clipboard text or file content reaches the page.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Avvisi, MAX_AVVISI, nomeDalPercorso, testoAvviso, type Avviso } from './avvisi';
import { FakeHost, FakePeerConnection, FakeWebSocket, logLines, settle, setUpPage } from './fakes/page';

describe('sentences', () => {
  test.each<[Avviso, string]>([
    [{ tipo: 'appunti-letti', caratteri: 32 }, "L'operatore ha letto i tuoi appunti (32 caratteri)"],
    [{ tipo: 'appunti-letti', caratteri: 1 }, "L'operatore ha letto i tuoi appunti (1 carattere)"],
    [{ tipo: 'appunti-letti', caratteri: 0 }, "L'operatore ha letto i tuoi appunti (0 caratteri)"],
    [{ tipo: 'appunti-scritti', caratteri: 12 }, "L'operatore ha scritto nei tuoi appunti (12 caratteri)"],
    [{ tipo: 'file-ricevuto', nome: 'nota.txt', byte: 500 }, 'Hai ricevuto il file «nota.txt» (500 B)'],
    [{ tipo: 'file-ricevuto', nome: 'relazione (2).pdf', byte: 1280 }, 'Hai ricevuto il file «relazione (2).pdf» (1,3 KB)'],
    [{ tipo: 'file-ricevuto', nome: 'foto.jpg', byte: 5_242_880 }, 'Hai ricevuto il file «foto.jpg» (5,0 MB)'],
  ])('%j', (avviso, testo) => {
    expect(testoAvviso(avviso)).toBe(testo);
  });

  test.each([
    ['/home/u/Downloads/Veltra/a.txt', 'a.txt'],
    ['C:\\Users\\u\\Downloads\\Veltra\\relazione (2).pdf', 'relazione (2).pdf'],
    ['solo-nome', 'solo-nome'],
  ])('the name of %s', (percorso, nome) => {
    expect(nomeDalPercorso(percorso)).toBe(nome);
  });
});

describe('the list', () => {
  let elenco: HTMLElement;
  beforeEach(() => {
    document.body.innerHTML = '<section id="avvisi"></section>';
    elenco = document.getElementById('avvisi')!;
  });

  test('newest first, at most four, each closable', () => {
    const avvisi = new Avvisi(elenco, () => Promise.resolve(null), () => undefined);
    for (let n = 1; n <= MAX_AVVISI + 2; n++) avvisi.mostra({ tipo: 'appunti-scritti', caratteri: n });
    const testi = () => [...elenco.querySelectorAll('.avviso-testo')].map((e) => e.textContent);
    expect(testi()).toEqual([6, 5, 4, 3].map((n) => `L'operatore ha scritto nei tuoi appunti (${n} caratteri)`));
    // Only a received file offers the folder.
    expect(elenco.querySelector('.apri-cartella')).toBeNull();
    const chiudi = elenco.querySelector<HTMLButtonElement>('.avviso-chiudi')!;
    expect(chiudi.getAttribute('aria-label')).toBe('Chiudi');
    chiudi.click();
    expect(testi()).toHaveLength(3);
  });

  test('"Apri la cartella" asks the host; a failure is shown in the notice and logged', async () => {
    const chiamate: number[] = [];
    const righe: string[] = [];
    let risposta: Promise<unknown> = Promise.resolve(null);
    const avvisi = new Avvisi(
      elenco,
      () => {
        chiamate.push(1);
        return risposta;
      },
      (...v) => righe.push(v.join(' ')),
    );
    const voce = avvisi.mostra({ tipo: 'file-ricevuto', nome: 'a.txt', byte: 3 });
    const apri = voce.querySelector<HTMLButtonElement>('.apri-cartella')!;
    expect(apri.textContent).toBe('Apri la cartella');
    apri.click();
    await settle();
    expect(chiamate).toHaveLength(1);
    expect(voce.querySelector('.avviso-errore')).toBeNull();

    risposta = Promise.reject('apertura della cartella fallita: xdg-open non trovato nel PATH');
    risposta.catch(() => undefined);
    apri.click();
    await settle();
    expect(voce.querySelector('.avviso-errore')?.textContent).toBe(
      'Impossibile aprire la cartella: apertura della cartella fallita: xdg-open non trovato nel PATH',
    );
    expect(righe).toEqual(['open_download_folder: apertura della cartella fallita: xdg-open non trovato nel PATH']);
    // A later success clears the old error.
    risposta = Promise.resolve(null);
    apri.click();
    await settle();
    expect(voce.querySelector('.avviso-errore')).toBeNull();
  });

  test('when the desktop cannot open the folder, the notice says where the files are', async () => {
    const frase = 'Impossibile aprire la cartella. I file ricevuti sono in: /home/anna/Downloads/Veltra';
    const righe: string[] = [];
    const avvisi = new Avvisi(
      elenco,
      () => Promise.reject(frase),
      (...v) => righe.push(v.join(' ')),
    );
    const voce = avvisi.mostra({ tipo: 'file-ricevuto', nome: 'a.txt', byte: 3 });
    voce.querySelector<HTMLButtonElement>('.apri-cartella')!.click();
    await settle();
    const errore = voce.querySelector<HTMLElement>('.avviso-errore');
    expect(errore?.textContent).toBe(frase);
    // Visible beside the notice's sentence, inside the announced list.
    expect(errore?.hidden).toBe(false);
    expect(voce.querySelector('.avviso-testo')?.nextElementSibling).toBe(errore);
    expect(righe).toEqual([`open_download_folder: ${frase}`]);
  });
});

describe('on the page', () => {
  let host: FakeHost;
  beforeEach(async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    ({ host } = setUpPage());
    await import('./main');
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  async function conOperatoreEConsenso(): Promise<FakePeerConnection> {
    (document.getElementById('start') as HTMLButtonElement).click();
    await settle();
    const ws = FakeWebSocket.latest();
    ws.open();
    ws.receive({ t: 'welcome', peerPresent: true });
    await settle();
    const pc = FakePeerConnection.latest();
    pc.channel('input').open();
    pc.channel('file').open();
    const consenso = document.getElementById('allowControl') as HTMLInputElement;
    consenso.checked = true;
    consenso.dispatchEvent(new Event('change'));
    await settle();
    return pc;
  }
  const testi = () => [...document.querySelectorAll('#avvisi .avviso-testo')].map((e) => e.textContent);

  test('the region is a polite live region and starts empty', () => {
    const elenco = document.getElementById('avvisi')!;
    expect([elenco.getAttribute('role'), elenco.getAttribute('aria-live')]).toEqual(['log', 'polite']);
    expect(elenco.children).toHaveLength(0);
  });

  test('each clipboard read and write and each file is noticed, with counts and sizes but no content', async () => {
    const pc = await conOperatoreEConsenso();
    const input = pc.channel('input');
    const segreto = 'password: Tr0ppoSegreta! 🔑 fine';
    host.answers.leggi_appunti = { s: segreto, tronc: false };
    input.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'clipget' }) }));
    await settle();
    input.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'clip', s: 'incolla QUESTO' }) }));
    await settle();

    const file = pc.channel('file');
    host.answers.file_apri = '/home/u/Downloads/Veltra/.a.txt.parziale';
    host.answers.file_chiudi = '/home/u/Downloads/Veltra/a (2).txt';
    file.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'off', nome: 'a.txt', byte: 2048 }) }));
    await settle();
    file.dispatchEvent(new MessageEvent('message', { data: new Uint8Array(2048).fill(0x41).buffer }));
    file.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'fine' }) }));
    await settle();

    expect(testi()).toEqual([
      'Hai ricevuto il file «a (2).txt» (2,0 KB)',
      "L'operatore ha scritto nei tuoi appunti (14 caratteri)",
      "L'operatore ha letto i tuoi appunti (31 caratteri)",
    ]);
    const pagina = document.body.innerHTML;
    for (const contenuto of ['Tr0ppoSegreta', 'QUESTO', 'AAAA']) expect(pagina).not.toContain(contenuto);

    document.querySelector<HTMLButtonElement>('#avvisi .apri-cartella')!.click();
    await settle();
    expect(host.calls.filter(([c]) => c === 'open_download_folder')).toEqual([['open_download_folder', {}]]);
  });

  test('nothing is noticed when the host refused the read, the write or the file', async () => {
    const pc = await conOperatoreEConsenso();
    host.failures.leggi_appunti = 'controllo remoto non concesso';
    host.failures.scrivi_appunti = 'appunti occupati';
    host.failures.file_chiudi = 'trasferimento incompleto: 1 byte su 2, il parziale e\' stato rimosso';
    host.answers.file_apri = '/tmp/x';
    const input = pc.channel('input');
    input.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'clipget' }) }));
    input.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'clip', s: 'x' }) }));
    const file = pc.channel('file');
    file.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'off', nome: 'b.txt', byte: 2 }) }));
    await settle();
    file.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'fine' }) }));
    await settle();
    expect(logLines()).toContain('scrittura appunti fallita: appunti occupati');
    expect(testi()).toEqual([]);
  });
});
