// Words the console shows to the operator: the session's states in plain Italian and its
// errors as a sentence that says what to do. Pure functions; the session keeps its own
// state values (tests and logs read those), only what is shown changes.

const STATI_RETE = {
  nessuna: 'nessuna',
  negoziazione: 'in preparazione',
  new: 'in preparazione',
  checking: 'ricerca di un percorso verso il cliente',
  connecting: 'in collegamento',
  connected: 'collegata',
  completed: 'collegata',
  disconnected: 'interrotta, in attesa che riprenda',
  failed: 'non riuscita',
  closed: 'chiusa',
};

const PAROLE = {
  signaling: {
    chiuso: 'non collegato',
    connessione: 'in collegamento',
    aperto: 'collegato',
    'in stanza': 'collegato, in attesa del cliente',
    'in stanza, agente presente': 'collegato, cliente presente',
  },
  pc: STATI_RETE,
  ice: STATI_RETE,
  input: { chiuso: 'chiuso', connessione: 'in apertura', aperto: 'aperto' },
  file: { chiuso: 'chiuso', connessione: 'in apertura', aperto: 'aperto' },
};

/** The words shown for the value of one state key; an unknown value is shown as it is. */
export function testoStato(chiave, valore) {
  const parole = PAROLE[chiave];
  return parole && Object.hasOwn(parole, valore) ? parole[valore] : String(valore ?? '');
}

const ERRORI_SERVER = {
  BAD_PIN: 'Il PIN non è corretto. Chiedi di nuovo il PIN al cliente, correggilo e premi «Entra».',
  NO_ROOM:
    'Non c’è una sessione con questo codice. Controlla il codice con il cliente (deve aver premuto «Avvia sessione») e premi «Entra».',
  ROLE_TAKEN: 'Un altro operatore è già collegato a questa sessione. Chiedi al cliente di avviarne una nuova.',
  AUTH_REQUIRED: 'Per entrare in una sessione devi accedere: inserisci nome utente e password e premi «Accedi».',
  ROOM_LOCKED:
    'Questa sessione è bloccata dopo troppi PIN sbagliati. Chiedi al cliente di premere «Termina sessione» e di nuovo «Avvia sessione», poi inserisci il nuovo codice e il nuovo PIN.',
  RATE_LIMITED: 'Troppi tentativi in poco tempo. Attendi un minuto, poi premi «Entra».',
  UNAVAILABLE: 'Il server di collegamento è momentaneamente occupato. Attendi qualche secondo, poi premi «Entra».',
  SHUTDOWN: 'Il server di collegamento si sta riavviando. Attendi qualche secondo, poi premi «Entra».',
  BAD_MESSAGE: 'Il server non ha capito un messaggio della console. Ricarica la pagina e premi «Entra».',
};

/** The code of a service's refusal ("BAD_PIN: PIN errato" → "BAD_PIN"), '' for none. */
function codiceErrore(errore) {
  return errore.split(':')[0].trim();
}

/**
 * The sentence for the error in a session state (its `errore`, else a connection that did not
 * succeed), telling the operator what to do; '' when there is nothing wrong.
 */
export function testoErrore(stato) {
  const errore = String(stato?.errore ?? '');
  if (errore === 'signaling non raggiungibile') {
    return 'Il server di collegamento non risponde. Controlla che sia avviato e raggiungibile, poi premi «Entra».';
  }
  if (errore !== '') {
    const codice = codiceErrore(errore);
    if (Object.hasOwn(ERRORI_SERVER, codice)) return ERRORI_SERVER[codice];
    // The service's own words stay in the details (dettaglioErrore), not in the sentence.
    return 'Il server ha rifiutato la richiesta. Premi «Entra» per riprovare; se si ripete, chiedi al cliente di avviare una nuova sessione.';
  }
  if (stato?.pc === 'failed' || stato?.ice === 'failed') {
    return 'Il collegamento con il cliente non è riuscito. Controlla la rete (o il server TURN) e premi «Entra» per riprovare.';
  }
  return '';
}

/**
 * The technical words behind the sentence, for whoever supports the operator: the service's code
 * and message as received, or the connection's state; '' when there is nothing wrong.
 */
export function dettaglioErrore(stato) {
  const errore = String(stato?.errore ?? '');
  if (errore !== '') return errore;
  if (stato?.pc === 'failed' || stato?.ice === 'failed') return `connessione: ${stato.pc}, percorso di rete: ${stato.ice}`;
  return '';
}

/** The login's sentences (accesso.js). */
export const PAROLE_ACCESSO = {
  // The same words for a wrong name, password or code: a refusal never says which.
  rifiutato: 'Accesso non riuscito: controlla nome utente, password e codice',
  troppiTentativi: 'Troppi tentativi di accesso. Attendi qualche minuto, poi riprova.',
  // The service takes a login only from a page of its own address (not through another site or proxy).
  altroIndirizzo: 'Il servizio accetta l’accesso solo dalla console aperta al suo indirizzo. Apri la console da lì e riprova.',
  nessunaRisposta: 'Il servizio non ha risposto. Controlla la connessione e premi «Accedi» per riprovare.',
  richiesto: ERRORI_SERVER.AUTH_REQUIRED,
  // The service refused an operator that was logged in: the login expired, was ended elsewhere,
  // or the account was disabled or changed.
  nonPiuValido: 'Il tuo accesso non è più valido. Accedi di nuovo, poi premi «Entra» per tornare nella sessione.',
  uscitaNonConfermata:
    'Il servizio non ha confermato l’uscita. Se usi un computer condiviso, chiudi il browser per essere sicuro di uscire.',
};

/** The login line of a logged-in operator. */
export function testoAccessoCome(nome) {
  return `Accesso come ${nome}`;
}
