#!/usr/bin/env bash
# The helpdesk's signaling address is checked before anything is built: it is
# compiled into the page and the host's content-security policy. A table of
# addresses and whether each is taken; then the build command itself refusing
# a bad one with status 2, before installing or building anything.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/helpdesk-address.sh

failures=0
while IFS='|' read -r expected address; do
  [ -n "$expected" ] || continue
  if reason=$(helpdesk_address_problem "$address"); then got=si; else got=no; fi
  if [ "$got" != "$expected" ]; then
    echo "FALLITO: '$address' accettato=$got, atteso $expected ${reason:+($reason)}" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
si|wss://assistenza.example.it/ws
si|wss://assistenza.example.it:8443/segnalazione/ws
si|wss://10.0.0.5/ws
si|wss://host-1.example.it
si|wss://a.example/w%C3%A8
no|ws://assistenza.example.it/ws
no|https://assistenza.example.it/ws
no|WSS://assistenza.example.it/ws
no|wss://
no|wss:///ws
no|wss://assistenza example.it/ws
no|wss://assistenza.example.it/ws x
no|wss://assistenza.example.it/"ws
no|wss://assistenza.example.it/'ws
no|wss://assistenza.example.it/ws;script-src *
no|wss://a.example,https://b.example/ws
no|wss://utente@assistenza.example.it/ws
no|wss://assistenza.example.it/ws?x=1
no|wss://assistenza.example.it/ws#x
no|wss://-assistenza.example.it/ws
no|wss://assistenza..example.it/ws
no|wss://assistenza.example.it./ws
no|wss://assistenza.example.it:0/ws
no|wss://assistenza.example.it:65536/ws
no|wss://assistenza.example.it:/ws
no|wss://[::1]/ws
no|wss://a.example/w%2
no|wss://a.example/w%zz
CASES
# A newline inside the address.
if helpdesk_address_problem $'wss://a.example/ws\nx' >/dev/null; then
  echo "FALLITO: accettato un indirizzo con un a capo" >&2
  failures=$((failures + 1))
fi

# The build command refuses before anything else (status 2, its reason named).
out=$(VELTRA_SALTA_INSTALLAZIONI=1 scripts/helpdesk-build.sh --indirizzo 'wss://a.example/ws;x' \
  --uscita /nonexistent/uscita --compilazione /nonexistent/compilazione 2>&1)
status=$?
if ((status != 2)) || ! grep -q 'indirizzo non valido' <<<"$out"; then
  echo "FALLITO: helpdesk-build.sh con un indirizzo non valido: stato $status, $out" >&2
  failures=$((failures + 1))
fi

((failures == 0)) && echo "indirizzi dell'helpdesk: tutti i casi come attesi"
exit $((failures > 0))
