// Remote control panel: mouse, wheel and keyboard over the video element, a text box typed
// on the customer's side and a "release everything" button. Every event goes on the `input`
// channel as an input event ({k: "m"|"d"|"u"|"w"|"key"|"txt"|"reset", ...}); the customer's
// page passes it on only while its user has granted control, and drops it silently otherwise.
//
// The customer's page tells whether its user grants control ({k: "consenso", concesso} on
// `input`, when the channel opens and at each change). While it says no, the panel sends no
// mouse, keyboard or text; a page that never tells leaves the panel usable (the page still
// drops what it has not allowed). A closed channel forgets what was told.
//
// The keyboard goes to the customer only while the "Invia la tastiera al cliente" toggle is on
// and the video has the focus; Escape always turns it off, so Tab and Shift+Tab move the focus
// as usual whenever it is off.
//
// Positions are normalised to the picture the video shows (0..1 on each axis), not to the
// element: with object-fit the picture keeps its aspect ratio and bands may surround it.

import { messaggioDi } from './operatore.js';

/** Longest text the customer's side types in one event, in bytes of UTF-8. */
export const MAX_BYTE_TESTO = 256;
/** Wheel distance of one notch, in CSS pixels (what a mouse notch gives in most browsers). */
export const PIXEL_PER_SCATTO = 100;
const RIGHE_PER_SCATTO = 3;
const SCATTI_PER_PAGINA = 3;

/** The buttons bit mask of a pointer event → our button names. */
const BOTTONI = [
  [1, 'l'],
  [4, 'm'],
  [2, 'r'],
];

/**
 * The rectangle where the picture is drawn inside an element's box, for the CSS object-fit
 * values (object-position centred, the default).
 * box: {left, top, width, height}; videoW/videoH: the video's own size in pixels.
 * Returns {left, top, width, height, scala} (scala: CSS pixels per video pixel on each axis,
 * {x, y}), or null while there is no picture.
 */
export function areaImmagine(box, videoW, videoH, fit = 'contain') {
  if (!(videoW > 0 && videoH > 0 && box.width > 0 && box.height > 0)) return null;
  const sx = box.width / videoW;
  const sy = box.height / videoH;
  let scalaX;
  let scalaY;
  switch (fit) {
    case 'fill':
      scalaX = sx;
      scalaY = sy;
      break;
    case 'cover':
      scalaX = scalaY = Math.max(sx, sy);
      break;
    case 'none':
      scalaX = scalaY = 1;
      break;
    case 'scale-down':
      scalaX = scalaY = Math.min(1, sx, sy);
      break;
    default: // contain
      scalaX = scalaY = Math.min(sx, sy);
      break;
  }
  const width = videoW * scalaX;
  const height = videoH * scalaY;
  return {
    left: box.left + (box.width - width) / 2,
    top: box.top + (box.height - height) / 2,
    width,
    height,
    scala: { x: scalaX, y: scalaY },
  };
}

function clamp01(v) {
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
}

/**
 * A point of the page (clientX, clientY) → the normalised position on the picture.
 * The receiving side maps 0 to the first pixel and 1 to the last one, so the centre of video
 * pixel i is sent as i / (videoW − 1): with a full-resolution video every pixel lands exactly.
 * Returns {x, y, dentro} (dentro: the point lies on the picture, not in a band around it;
 * x and y are clamped into 0..1 either way), or null while there is no picture.
 */
export function normalizza(clientX, clientY, area, videoW, videoH) {
  if (!area) return null;
  const u = (clientX - area.left) / area.scala.x; // video pixels from the left edge
  const v = (clientY - area.top) / area.scala.y;
  const dentro = u >= 0 && v >= 0 && u <= videoW && v <= videoH;
  const asse = (p, n) => (n < 2 ? 0 : clamp01((p - 0.5) / (n - 1)));
  return { x: asse(u, videoW), y: asse(v, videoH), dentro };
}

/** Button names held according to a pointer event's `buttons` bit mask. */
export function bottoniPremuti(buttons) {
  const premuti = new Set();
  for (const [bit, nome] of BOTTONI) if (buttons & bit) premuti.add(nome);
  return premuti;
}

/**
 * Turns wheel deltas (any deltaMode) into whole notches, keeping the remainder for the next
 * event so that touchpads' small deltas add up. A change of direction drops the remainder.
 */
export class AccumulatoreRotella {
  constructor() {
    this.resto = { x: 0, y: 0 };
  }

  /** Adds one wheel event; returns {dx, dy} in whole notches (dy > 0 scrolls down). */
  aggiungi(deltaX, deltaY, deltaMode = 0) {
    const perScatto = deltaMode === 1 ? RIGHE_PER_SCATTO : deltaMode === 2 ? 1 / SCATTI_PER_PAGINA : PIXEL_PER_SCATTO;
    return { dx: this.asse('x', deltaX / perScatto), dy: this.asse('y', deltaY / perScatto) };
  }

  asse(nome, scatti) {
    if (!Number.isFinite(scatti) || scatti === 0) return 0;
    if (Math.sign(scatti) !== Math.sign(this.resto[nome])) this.resto[nome] = 0;
    const totale = this.resto[nome] + scatti;
    const interi = Math.trunc(totale) || 0; // never -0
    this.resto[nome] = totale - interi;
    return interi;
  }

  azzera() {
    this.resto = { x: 0, y: 0 };
  }
}

function byteUtf8(codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

/**
 * Splits a text into pieces of at most `max` bytes of UTF-8, never inside a character, so a
 * long text is typed in several events instead of being refused whole by the receiving side.
 */
export function spezzaTesto(testo, max = MAX_BYTE_TESTO) {
  const pezzi = [];
  let corrente = '';
  let byte = 0;
  for (const carattere of testo) {
    const n = byteUtf8(carattere.codePointAt(0));
    if (byte + n > max && corrente) {
      pezzi.push(corrente);
      corrente = '';
      byte = 0;
    }
    corrente += carattere;
    byte += n;
  }
  if (corrente) pezzi.push(corrente);
  return pezzi;
}

/**
 * The customer's "the local user comes first" notice in a message of the `input` channel
 * ({k: "pausa", ms}: the customer's own mouse or keyboard is in use, and our input is dropped
 * for ms milliseconds), as {ms}; null for anything else.
 */
export function avvisoPausa(data) {
  const msg = messaggioDi(data, 'pausa');
  if (!msg) return null;
  const ms = Number(msg.ms);
  return { ms: Number.isFinite(ms) && ms > 0 ? Math.min(ms, 60_000) : 1000 };
}

/** The status line for a pause of `ms` milliseconds. */
export function testoPausa(ms) {
  const secondi = String(Math.max(1, Math.round(ms / 100)) / 10).replace('.', ',');
  return `in pausa: il cliente sta usando mouse o tastiera (circa ${secondi} s)`;
}

/**
 * The customer's consent state in a message of the `input` channel ({k: "consenso", concesso}):
 * true or false; null for anything else.
 */
export function avvisoConsenso(data) {
  const msg = messaggioDi(data, 'consenso');
  if (!msg || typeof msg.concesso !== 'boolean') return null;
  return msg.concesso;
}

/** The panel's line for the consent state: true, false, or null (the customer has not told). */
export function testoConsenso(concesso) {
  if (concesso === true) return 'Controllo concesso dal cliente';
  if (concesso === false) return 'Controllo non concesso dal cliente';
  return 'Il cliente non ha comunicato se concede il controllo: i comandi arrivano solo se lo ha concesso';
}

/**
 * What a key pressed on the video does: 'esci' (Escape while the keyboard goes to the customer:
 * turn it off, never sent), 'invia' (sent to the customer) or 'lascia' (the browser handles it:
 * Tab moves the focus).
 */
export function azioneTasto(codice, attiva) {
  if (!attiva) return 'lascia';
  return codice === 'Escape' ? 'esci' : 'invia';
}

/** The keyboard line of the panel. */
export function testoTastiera(attiva, premuti) {
  return attiva
    ? `tastiera: inviata al cliente (tasti premuti: ${premuti}); Esc per smettere`
    : 'tastiera: non inviata; premi «Invia la tastiera al cliente» per inviare i tasti al cliente';
}

function crea(tag, props = {}, ...figli) {
  const el = Object.assign(document.createElement(tag), props);
  el.append(...figli);
  return el;
}

/**
 * The panel. Returns the test hooks:
 *   sendInput(obj) → boolean    one input event as given (false: channel not open)
 *   sendText(s)    → number     types s (split into ≤256-byte events); events sent
 *   releaseAll()   → boolean    {k: "reset"}
 *   pauses()       → object[]   the customer's pause notices received so far ({ms})
 */
export function pannelloControllo(session, strumenti) {
  const video = document.getElementById('remote');
  const statoCanale = crea('p', { className: 'stato', id: 'controllo-stato' });
  const statoTastiera = crea('p', { className: 'nota', id: 'controllo-tastiera' });
  const statoPausa = crea('p', { className: 'stato', id: 'controllo-pausa', hidden: true });
  const statoConsenso = crea('p', { className: 'stato', id: 'controllo-consenso', role: 'status' });
  const tastiera = crea('button', { id: 'controllo-tastiera-attiva', type: 'button', textContent: 'Invia la tastiera al cliente' });
  tastiera.setAttribute('aria-pressed', 'false');
  const testo = crea('input', {
    id: 'controllo-testo',
    type: 'text',
    autocomplete: 'off',
    placeholder: 'Testo da scrivere sul computer del cliente',
  });
  testo.setAttribute('aria-label', 'Testo da scrivere sul computer del cliente');
  const inviaTesto = crea('button', { id: 'controllo-invia-testo', type: 'button', textContent: 'Invia testo' });
  const rilascia = crea('button', { id: 'controllo-rilascia', type: 'button', textContent: 'Rilascia tutto' });
  strumenti.append(
    crea(
      'section',
      { className: 'pannello', id: 'pannello-controllo' },
      crea('h2', { textContent: 'Controllo remoto' }),
      statoCanale,
      statoConsenso,
      statoPausa,
      crea('div', { className: 'riga' }, tastiera, statoTastiera),
      crea('div', { className: 'riga' }, testo, inviaTesto, rilascia),
    ),
  );

  const tastiPremuti = new Set();
  let bottoniTenuti = new Set();
  const rotella = new AccumulatoreRotella();
  let mossaInAttesa = null;
  let ultimaMossa = null;
  let fotogramma = 0;

  /** What the customer told about consent on the current channel: true, false, null (nothing). */
  let concesso = null;
  /** The keyboard toggle: keys on the video go to the customer only while it is on. */
  let tastieraAttiva = false;

  const manda = (evento) => session.send('input', evento);
  const canaleAperto = () => session.channels.input?.readyState === 'open';
  /** Mouse, keyboard and text may be sent: channel open and the customer has not said no. */
  const comandiAmmessi = () => canaleAperto() && concesso !== false;

  function mostraStato() {
    const stato = session.state.input;
    statoCanale.textContent =
      stato === 'aperto'
        ? "canale input aperto: gli eventi arrivano al computer del cliente, che li esegue solo se il cliente ha concesso il controllo (senza consenso li ignora)"
        : `canale input ${stato === 'connessione' ? 'in apertura' : 'chiuso'}: mouse e tastiera non raggiungono il cliente`;
    statoCanale.dataset.stato = stato === 'aperto' ? 'ok' : 'off';
    statoConsenso.hidden = !canaleAperto();
    statoConsenso.textContent = testoConsenso(concesso);
    statoConsenso.dataset.stato = concesso === true ? 'ok' : 'off';
    const ammessi = comandiAmmessi();
    testo.disabled = !ammessi;
    inviaTesto.disabled = !ammessi;
    tastiera.disabled = !ammessi;
    tastiera.setAttribute('aria-pressed', String(tastieraAttiva));
    statoTastiera.textContent = testoTastiera(tastieraAttiva, tastiPremuti.size);
  }

  /** Turns the keyboard toggle off, releasing on the customer's side what it holds. */
  function spegniTastiera() {
    if (!tastieraAttiva) return;
    tastieraAttiva = false;
    for (const key of tastiPremuti) manda({ k: 'key', key, down: false });
    tastiPremuti.clear();
    mostraStato();
  }

  /** Turns the keyboard toggle on and gives the video the focus. */
  function accendiTastiera() {
    if (!comandiAmmessi()) return;
    tastieraAttiva = true;
    video.focus({ preventScroll: true });
    mostraStato();
  }

  /** Where the pointer event falls on the picture, or null while there is no picture. */
  function posizione(evento) {
    if (!video.videoWidth || !video.videoHeight) return null;
    const rect = video.getBoundingClientRect();
    const box = {
      left: rect.left + video.clientLeft,
      top: rect.top + video.clientTop,
      width: video.clientWidth,
      height: video.clientHeight,
    };
    const area = areaImmagine(box, video.videoWidth, video.videoHeight, getComputedStyle(video).objectFit);
    return normalizza(evento.clientX, evento.clientY, area, video.videoWidth, video.videoHeight);
  }

  function mandaMossa() {
    fotogramma = 0;
    const p = mossaInAttesa;
    mossaInAttesa = null;
    if (!p || (ultimaMossa && ultimaMossa.x === p.x && ultimaMossa.y === p.y)) return;
    if (manda({ k: 'm', x: p.x, y: p.y })) ultimaMossa = p;
  }

  function annullaMossa() {
    mossaInAttesa = null;
    if (fotogramma) cancelAnimationFrame(fotogramma);
    fotogramma = 0;
  }

  /** Brings the buttons held on the customer's side in line with the event's `buttons`. */
  function allineaBottoni(evento, p) {
    const ora = bottoniPremuti(evento.buttons);
    const cambi = [];
    for (const b of bottoniTenuti) if (!ora.has(b)) cambi.push({ k: 'u', b, x: p.x, y: p.y });
    // Presses count when they begin on the picture: a pointerdown there, or another button
    // added while one is held (the pointer is captured then). A drag that began elsewhere and
    // a press in the band around the picture (it would land on the nearest edge) do not.
    const puoPremere = p.dentro && (evento.type === 'pointerdown' || bottoniTenuti.size > 0);
    for (const b of ora) if (!bottoniTenuti.has(b) && puoPremere) cambi.push({ k: 'd', b, x: p.x, y: p.y });
    if (cambi.length === 0) return false;
    annullaMossa(); // each press or release carries its own position
    for (const c of cambi) {
      if (c.k === 'u') bottoniTenuti.delete(c.b);
      else bottoniTenuti.add(c.b);
      manda(c);
    }
    ultimaMossa = { x: p.x, y: p.y };
    return true;
  }

  function suPuntatore(evento) {
    const p = posizione(evento);
    if (!p || !canaleAperto()) return;
    // Without consent nothing new is pressed; what is held may still be released.
    if (concesso === false && bottoniTenuti.size === 0) return;
    if (allineaBottoni(evento, p)) return;
    if (evento.type !== 'pointermove') return;
    if (!p.dentro && bottoniTenuti.size === 0) return;
    mossaInAttesa = { x: p.x, y: p.y };
    if (!fotogramma) fotogramma = requestAnimationFrame(mandaMossa);
  }

  /** Releases on the customer's side every key and button this console holds down. */
  function rilasciaTenuti() {
    annullaMossa();
    for (const key of tastiPremuti) manda({ k: 'key', key, down: false });
    for (const b of bottoniTenuti) manda({ k: 'u', b });
    tastiPremuti.clear();
    bottoniTenuti = new Set();
    rotella.azzera();
    mostraStato();
  }

  video.tabIndex = 0;
  video.addEventListener('pointerdown', (evento) => {
    evento.preventDefault(); // no text selection, no middle-button autoscroll
    video.focus({ preventScroll: true });
    video.setPointerCapture(evento.pointerId);
    suPuntatore(evento);
  });
  video.addEventListener('pointermove', suPuntatore);
  video.addEventListener('pointerup', suPuntatore);
  // Capture lost without a pointerup (cancelled gesture, element hidden): release in place.
  const perditaCattura = () => {
    annullaMossa();
    for (const b of bottoniTenuti) manda({ k: 'u', b });
    bottoniTenuti = new Set();
  };
  video.addEventListener('pointercancel', perditaCattura);
  video.addEventListener('lostpointercapture', perditaCattura);
  video.addEventListener('mousedown', (evento) => evento.preventDefault());
  video.addEventListener('contextmenu', (evento) => evento.preventDefault());
  video.addEventListener('auxclick', (evento) => evento.preventDefault());
  video.addEventListener(
    'wheel',
    (evento) => {
      evento.preventDefault();
      if (!comandiAmmessi() || !video.videoWidth) return;
      const { dx, dy } = rotella.aggiungi(evento.deltaX, evento.deltaY, evento.deltaMode);
      if (dx !== 0 || dy !== 0) manda({ k: 'w', dx, dy });
    },
    { passive: false },
  );

  video.addEventListener('keydown', (evento) => {
    if (evento.isComposing || !evento.code) return;
    const azione = azioneTasto(evento.code, tastieraAttiva);
    if (azione === 'lascia') return;
    evento.preventDefault();
    if (azione === 'esci') {
      spegniTastiera();
      tastiera.focus();
      return;
    }
    if (!comandiAmmessi()) return;
    tastiPremuti.add(evento.code);
    manda({ k: 'key', key: evento.code, down: true }); // auto-repeat sends repeated presses
    mostraStato();
  });
  video.addEventListener('keyup', (evento) => {
    if (evento.isComposing || !evento.code || !tastiPremuti.has(evento.code)) return;
    evento.preventDefault();
    tastiPremuti.delete(evento.code);
    manda({ k: 'key', key: evento.code, down: false });
    mostraStato();
  });
  video.addEventListener('focus', mostraStato);
  video.addEventListener('blur', () => {
    rilasciaTenuti();
    spegniTastiera();
  });
  // A click on the toggle leaves the focus where it is, so it turns off a toggle that is on
  // instead of the video's blur turning it off first.
  tastiera.addEventListener('mousedown', (evento) => evento.preventDefault());
  tastiera.addEventListener('click', () => (tastieraAttiva ? spegniTastiera() : accendiTastiera()));
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) rilasciaTenuti();
  });

  function mandaTesto(s) {
    let inviati = 0;
    for (const pezzo of spezzaTesto(String(s))) {
      if (!manda({ k: 'txt', s: pezzo })) break;
      inviati += 1;
    }
    return inviati;
  }

  function rilasciaTutto() {
    annullaMossa();
    tastiPremuti.clear();
    bottoniTenuti = new Set();
    rotella.azzera();
    mostraStato();
    return manda({ k: 'reset' });
  }

  const suInviaTesto = () => {
    if (!testo.value || !comandiAmmessi()) return;
    const pezzi = mandaTesto(testo.value);
    session.log(pezzi > 0 ? `testo inviato (${[...testo.value].length} caratteri, ${pezzi} eventi)` : 'testo non inviato: canale input chiuso');
    if (pezzi > 0) testo.value = ''; // it may be a password: do not leave it on screen
  };
  inviaTesto.addEventListener('click', suInviaTesto);
  testo.addEventListener('keydown', (evento) => {
    if (evento.key === 'Enter') suInviaTesto();
  });
  rilascia.addEventListener('click', () => {
    session.log(rilasciaTutto() ? 'rilascio di tutti i tasti e bottoni inviato' : 'rilascio non inviato: canale input chiuso');
  });

  // The customer's own mouse or keyboard is in use: our input waits (the customer drops it).
  const pause = [];
  let finePausa = 0;
  session.addEventListener('message', ({ detail }) => {
    if (detail.channel !== 'input') return;
    const consenso = avvisoConsenso(detail.data);
    if (consenso === null || consenso === concesso) return;
    concesso = consenso;
    session.log(testoConsenso(consenso));
    if (!consenso) {
      // Nothing stays held on the customer's side with control taken back.
      rilasciaTenuti();
      spegniTastiera();
    }
    mostraStato();
  });
  session.addEventListener('message', ({ detail }) => {
    if (detail.channel !== 'input') return;
    const avviso = avvisoPausa(detail.data);
    if (!avviso) return;
    pause.push(avviso);
    session.log('il cliente sta usando mouse o tastiera: comandi in pausa');
    statoPausa.textContent = testoPausa(avviso.ms);
    statoPausa.dataset.stato = 'warn';
    statoPausa.hidden = false;
    clearTimeout(finePausa);
    finePausa = setTimeout(() => {
      statoPausa.hidden = true;
    }, avviso.ms);
  });

  session.addEventListener('state', () => {
    if (!canaleAperto()) {
      // A new channel starts with nothing held, the keyboard off and no consent told.
      annullaMossa();
      tastiPremuti.clear();
      bottoniTenuti = new Set();
      ultimaMossa = null;
      tastieraAttiva = false;
      concesso = null;
    }
    mostraStato();
  });
  mostraStato();

  return {
    sendInput: (evento) => manda(evento),
    sendText: mandaTesto,
    releaseAll: rilasciaTutto,
    pauses: () => pause.map((p) => ({ ...p })),
  };
}
