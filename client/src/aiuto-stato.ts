/**
 * What to do, in plain words, under a status line that reports a technical failure: the status
 * texts stay as they are (logs and tests read them), and a line beside them tells the user what to
 * try, naming the page's own buttons. Pure; ui.ts shows the line.
 */
import type { StatusKind } from './ui';

const RIAVVIA = 'premi "Termina sessione" e di nuovo "Avvia sessione"';

const AIUTI: Record<string, string> = {
  'Signaling disconnesso': `Il collegamento con il servizio di assistenza si è interrotto. Controlla la connessione a internet, poi ${RIAVVIA}: riceverai un nuovo codice da comunicare all’operatore.`,
  'Signaling non raggiungibile': `Il servizio di assistenza non risponde. Controlla la connessione a internet, poi ${RIAVVIA}. Se non funziona ancora, avvisa l’operatore.`,
  'Errore di negoziazione': `La connessione con l’operatore non è riuscita a partire. Chiedi all’operatore di ricollegarsi; se non basta, ${RIAVVIA}.`,
  'Impossibile generare un codice sessione libero': `Il servizio di assistenza non ha trovato un codice libero. Attendi qualche secondo, poi ${RIAVVIA}.`,
  'Condivisione interrotta': `Hai fermato la condivisione dello schermo: l’operatore non vede più il tuo schermo. Per condividerlo di nuovo ${RIAVVIA}.`,
  'Connessione fallita: verifica il server TURN':
    'La connessione con l’operatore non è riuscita. Controlla che questo computer sia collegato a internet; se usi una VPN o una rete aziendale, prova a disattivare la VPN o a usare un’altra rete. Poi chiedi all’operatore di ricollegarsi, oppure premi "Termina sessione" e di nuovo "Avvia sessione".',
};

const PREFISSI: [string, string][] = [
  ['Errore: ', `Il servizio di assistenza ha rifiutato la richiesta. ${RIAVVIA.replace('premi', 'Premi')} per avere un nuovo codice; se si ripete, avvisa l’operatore.`],
  ['Impossibile avviare: ', `La connessione con l’operatore non è potuta partire. Chiedi all’operatore di ricollegarsi; se non basta, ${RIAVVIA}.`],
];

/** A start that failed shows the failure's own text: the way out is the start button again. */
const AVVIO_FALLITO = 'La sessione non è partita. Premi di nuovo "Avvia sessione"; se non funziona ancora, avvisa l’operatore.';

/** The sentence under the status `testo` of kind `tipo`; '' for every status that is not a failure. */
export function aiutoPerStato(testo: string, tipo: StatusKind): string {
  if (tipo !== 'err') return '';
  if (Object.hasOwn(AIUTI, testo)) return AIUTI[testo];
  for (const [prefisso, aiuto] of PREFISSI) if (testo.startsWith(prefisso)) return aiuto;
  return AVVIO_FALLITO;
}
