// The error codes the service answers with, and their Italian texts.
export const REFUSALS = {
  BAD_MESSAGE: 'Messaggio non valido',
  ALREADY_JOINED: 'Gia registrato in una stanza',
  BAD_ROLE: 'Ruolo sconosciuto',
  BAD_ROOM: 'Codice sessione non valido',
  BAD_PIN_FORMAT: 'PIN non valido',
  ROLE_TAKEN_AGENT: 'Codice sessione gia in uso',
  ROLE_TAKEN_OPERATOR: 'La stanza ha gia un operatore',
  NO_ROOM: 'Sessione inesistente',
  BAD_PIN: 'PIN errato',
  ROOM_LOCKED: 'Troppi PIN errati: la sessione non accetta operatori',
  RATE_LIMITED: 'Troppi tentativi da questo indirizzo, riprova piu tardi',
  MESSAGE_RATE: 'Troppi messaggi, rallenta',
  SHUTDOWN: 'Servizio in arresto',
  UNAVAILABLE: 'Servizio momentaneamente non disponibile',
  NOT_DELIVERED: 'Messaggio non consegnato: servizio momentaneamente non disponibile',
};
