// The plain sentence beside a failure on the status line: one for every failure the session sets,
// naming only buttons the page has, shown and hidden with the status.
import { beforeEach, describe, expect, test } from 'vitest';
import PAGINA from '../index.html?raw';
import { aiutoPerStato } from './aiuto-stato';
import { loadPage } from './fakes/page';
import { setStatus } from './ui';

/** The texts of the page's buttons. */
const PULSANTI = [...PAGINA.matchAll(/<button[^>]*>([^<]+)<\/button>/g)].map((m) => m[1].trim());

describe('what to do under a failure', () => {
  beforeEach(() => loadPage());

  test.each([
    ['Signaling disconnesso', /connessione a internet.*"Termina sessione" e di nuovo "Avvia sessione"/],
    ['Signaling non raggiungibile', /non risponde.*connessione a internet.*"Avvia sessione"/],
    ['Errore: Troppi tentativi da questo indirizzo, riprova piu tardi', /rifiutato.*"Avvia sessione"/],
    ['Errore di negoziazione', /ricollegarsi.*"Avvia sessione"/],
    ['Impossibile generare un codice sessione libero', /Attendi.*"Avvia sessione"/],
    ['Condivisione interrotta', /non vede più il tuo schermo.*"Avvia sessione"/],
    ['Impossibile avviare: RTCPeerConnection non disponibile', /ricollegarsi.*"Avvia sessione"/],
    ['Connessione fallita: verifica il server TURN', /internet.*VPN.*ricollegarsi/],
    // A start that failed shows the failure's own text.
    ['Condivisione dello schermo rifiutata', /Premi di nuovo "Avvia sessione"/],
  ])('"%s"', (stato, atteso) => {
    const frase = aiutoPerStato(stato, 'err');
    expect(frase).toMatch(atteso);
    // Every button it names is one the user can see, by its own text.
    const nominati = [...frase.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
    expect(nominati.length).toBeGreaterThan(0);
    for (const nome of nominati) expect(PULSANTI).toContain(nome);
    // Plain words: no technical term of the status itself.
    expect(frase).not.toMatch(/Signaling|TURN|negoziazione|RTCPeerConnection/);

    setStatus(stato, 'err');
    const riga = document.getElementById('aiuto-stato') as HTMLElement;
    expect(riga.hidden).toBe(false);
    expect(riga.textContent).toBe(frase);
    expect(document.getElementById('status')?.textContent).toBe(stato);
  });

  test('no sentence beside what is not a failure; it goes with the failure', () => {
    const riga = () => document.getElementById('aiuto-stato') as HTMLElement;
    setStatus('Signaling disconnesso', 'err');
    for (const [stato, tipo] of [
      ['In attesa dell’operatore…', 'warn'],
      ['Operatore connesso', 'ok'],
      ['Sessione attiva', 'ok'],
      ['Sessione terminata', 'warn'],
      ['Operatore disconnesso', 'warn'],
      ['Cattura non disponibile — continuo in modalità compatibile', 'warn'],
    ] as const) {
      expect(aiutoPerStato(stato, tipo)).toBe('');
      setStatus(stato, tipo);
      expect(riga().hidden).toBe(true);
      expect(riga().textContent).toBe('');
      setStatus('Signaling disconnesso', 'err');
    }
  });
});
