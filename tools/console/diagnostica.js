// Diagnostics panel of the operator console: capture-size requests and the
// customer page's telemetry.
//
// - `cfg` {k:"cfg", mode:"fit"|"native", w} on `input` when that channel opens, when the
//   video area changes size (debounced) and when the mode changes; w is the video element's
//   displayed width in CSS pixels × devicePixelRatio, rounded.
// - The "Diagnostica" checkbox sends `diag` {k:"diag", on}; it is sent again, when ticked,
//   each time a new `input` channel opens (a new connection starts without telemetry).
// - The last `stats` message received is shown with all its fields.
//
// Handle for automated tests: window.veltraConsole.diagnostica, with
//   sendCfg() → object | null          sends `cfg` now; the message, or null when `input` is closed
//   setMode("fit"|"native") → object | null   selects the mode and sends `cfg`
//   setDiag(on) → boolean              ticks/unticks the box and sends `diag`; false when not sent
//   cfgSent() → object[]               every `cfg` sent so far, oldest first
//   lastStats() → object | null        the last `stats` received
//   statsCount() → number              how many `stats` were received
//   nextStats(timeoutMs = 10000) → Promise<object | null>   the next `stats`, null on timeout
import { register } from './app.js';
import { oraItaliana } from './ora.js';

const RITARDO_RIDIMENSIONAMENTO_MS = 300;

function el(tag, props = {}, children = []) {
  const node = Object.assign(document.createElement(tag), props);
  node.append(...children);
  return node;
}

function valoreLeggibile(v) {
  if (v === null || v === undefined) return '—';
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

function pannelloDiagnostica(session, tools) {
  const video = document.getElementById('remote');
  const casella = el('input', { type: 'checkbox', id: 'diag-on' });
  const modo = el('select', { id: 'diag-mode' }, [
    el('option', { value: 'fit', textContent: 'adattata alla finestra' }),
    el('option', { value: 'native', textContent: 'nativa del cliente' }),
  ]);
  const ultimoCfg = el('span', { id: 'diag-cfg', textContent: 'cfg: nessuno' });
  const quando = el('div', { id: 'diag-stats-time', textContent: 'nessuna statistica ricevuta' });
  const tabella = el('table', { id: 'diag-stats' });
  tools.append(
    el('fieldset', { id: 'pannello-diagnostica' }, [
      el('legend', { textContent: 'Diagnostica' }),
      el('label', {}, [casella, ' Diagnostica']),
      el('label', {}, ['Risoluzione ', modo]),
      ultimoCfg,
      quando,
      tabella,
    ]),
  );

  const inviati = [];
  let ultime = null;
  let conteggio = 0;
  let inAttesa = [];

  function sendCfg() {
    const w = Math.round(video.getBoundingClientRect().width * (window.devicePixelRatio || 1));
    const msg = { k: 'cfg', mode: modo.value === 'native' ? 'native' : 'fit', w };
    if (!session.send('input', msg)) return null;
    inviati.push(msg);
    ultimoCfg.textContent = `cfg: ${msg.mode} ${msg.w}px`;
    return msg;
  }

  function sendDiag() {
    return session.send('input', { k: 'diag', on: casella.checked });
  }

  function mostra(stats) {
    quando.textContent = `ultime statistiche: ${oraItaliana()}`;
    tabella.replaceChildren(
      ...Object.entries(stats).map(([chiave, valore]) =>
        el('tr', {}, [el('th', { textContent: chiave }), el('td', { textContent: valoreLeggibile(valore) })]),
      ),
    );
  }

  casella.addEventListener('change', () => sendDiag());
  modo.addEventListener('change', () => sendCfg());

  session.addEventListener('channel', ({ detail: channel }) => {
    if (channel.label !== 'input') return;
    const aperto = () => {
      sendCfg();
      if (casella.checked) sendDiag();
    };
    if (channel.readyState === 'open') aperto();
    else channel.addEventListener('open', aperto, { once: true });
  });

  session.addEventListener('message', ({ detail }) => {
    if (detail.channel !== 'input' || typeof detail.data !== 'string') return;
    let msg;
    try {
      msg = JSON.parse(detail.data);
    } catch {
      return;
    }
    if (msg === null || typeof msg !== 'object' || msg.k !== 'stats') return;
    ultime = msg;
    conteggio += 1;
    mostra(msg);
    const attese = inAttesa;
    inAttesa = [];
    for (const risolvi of attese) risolvi(msg);
  });

  // The operator's window changes size: ask for a picture that fits it, once the resizing settles.
  let timer = null;
  const ridimensionato = () => {
    clearTimeout(timer);
    timer = setTimeout(sendCfg, RITARDO_RIDIMENSIONAMENTO_MS);
  };
  if (typeof ResizeObserver === 'function') new ResizeObserver(ridimensionato).observe(video);
  else window.addEventListener('resize', ridimensionato);

  return {
    sendCfg,
    setMode(valore) {
      modo.value = valore === 'native' ? 'native' : 'fit';
      return sendCfg();
    },
    setDiag(on) {
      casella.checked = Boolean(on);
      return sendDiag();
    },
    cfgSent: () => inviati.map((m) => ({ ...m })),
    lastStats: () => ultime,
    statsCount: () => conteggio,
    nextStats(timeoutMs = 10_000) {
      return new Promise((resolve) => {
        const risolvi = (msg) => {
          clearTimeout(scadenza);
          resolve(msg);
        };
        const scadenza = setTimeout(() => {
          inAttesa = inAttesa.filter((r) => r !== risolvi);
          resolve(null);
        }, timeoutMs);
        inAttesa.push(risolvi);
      });
    },
  };
}

let diagnostica = null;
register((session, tools) => {
  diagnostica = pannelloDiagnostica(session, tools);
});
window.veltraConsole.diagnostica = diagnostica;
