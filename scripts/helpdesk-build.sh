#!/usr/bin/env bash
# A helpdesk's own release: the Windows executable built for its signaling
# address (signed when a certificate is given), with its SHA-256 checksum and
# a text of what to publish beside it; with --linux also the Debian package.
# Reproducible: the same commit and address give the same bytes before
# signing (SOURCE_DATE_EPOCH is the commit's time).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

uso() {
  cat <<'USO'
Uso: scripts/helpdesk-build.sh --indirizzo wss://host[:porta]/percorso [opzioni]

Compila l'eseguibile Windows (brelvane_helpdesk.exe) per l'indirizzo del
servizio di segnalazione dell'helpdesk e scrive in una cartella l'eseguibile,
il suo codice di controllo SHA-256 (formato sha256sum) e LEGGIMI.txt, il testo
di ciò che l'helpdesk deve pubblicare accanto.

Opzioni:
  --indirizzo URL        indirizzo del servizio (solo wss://, obbligatorio)
  --firma FILE.pfx       firma l'eseguibile (Authenticode) con questo
                         certificato PKCS#12
  --password-file FILE   file con la password del certificato; senza, la
                         password si prende dalla variabile VELTRA_FIRMA_PASSWORD
  --ca FILE              certificati dell'autorità con cui verificare la firma
                         (senza: quelli del sistema)
  --timestamp URL        servizio di marca temporale (RFC 3161) per la firma
  --linux                anche il pacchetto Debian del programma per Linux
  --uscita DIR           cartella dei risultati (predefinita: build/helpdesk/consegna)
  --compilazione DIR     cartella delle compilazioni (predefinita: build/helpdesk)
  --aiuto                mostra questo testo

La password non compare mai su una riga di comando né nei messaggi.
USO
}

errore() {
  echo "helpdesk-build: $*" >&2
  exit 2
}

indirizzo="" firma="" password_file="" ca="" timestamp="" linux=0
uscita="$ROOT/build/helpdesk/consegna" compilazione="$ROOT/build/helpdesk"
while (($#)); do
  case "$1" in
    --indirizzo | --firma | --password-file | --ca | --timestamp | --uscita | --compilazione)
      (($# >= 2)) || errore "$1 vuole un valore"
      case "$1" in
        --indirizzo) indirizzo=$2 ;;
        --firma) firma=$2 ;;
        --password-file) password_file=$2 ;;
        --ca) ca=$2 ;;
        --timestamp) timestamp=$2 ;;
        --uscita) uscita=$2 ;;
        --compilazione) compilazione=$2 ;;
      esac
      shift 2
      ;;
    --linux) linux=1; shift ;;
    --aiuto | -h | --help) uso; exit 0 ;;
    *) uso >&2; errore "opzione sconosciuta: $1" ;;
  esac
done

[ -n "$indirizzo" ] || { uso >&2; errore "manca --indirizzo"; }
# The address is compiled into the page and the host's content-security
# policy: only wss://, a host name or IPv4 address, an optional port and a
# plain path (no spaces, quotes, semicolons, commas, queries or fragments).
source scripts/lib/helpdesk-address.sh
motivo=$(helpdesk_address_problem "$indirizzo") || errore "indirizzo non valido: $indirizzo ($motivo)"

if [ -n "$firma" ]; then
  [ -r "$firma" ] || errore "certificato non leggibile: $firma"
  if [ -n "$password_file" ]; then
    [ -r "$password_file" ] || errore "file della password non leggibile: $password_file"
  elif [ -z "${VELTRA_FIRMA_PASSWORD+x}" ]; then
    errore "--firma vuole --password-file o la variabile VELTRA_FIRMA_PASSWORD"
  fi
  [ -z "$ca" ] || [ -r "$ca" ] || errore "file dell'autorità non leggibile: $ca"
  if [ -n "$timestamp" ] && ! [[ "$timestamp" =~ ^https?://[^[:space:]\"\']+$ ]]; then
    errore "indirizzo di marca temporale non valido: $timestamp"
  fi
elif [ -n "$password_file$ca$timestamp" ]; then
  errore "--password-file, --ca e --timestamp valgono solo con --firma"
fi
mkdir -p "$uscita" "$compilazione"
uscita=$(cd "$uscita" && pwd)
compilazione=$(cd "$compilazione" && pwd)

# Every time stamp the tools write is the commit's time.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C.UTF-8

[ "${VELTRA_SALTA_INSTALLAZIONI:-0}" = 1 ] || ./scripts/install-deps.sh

privata=$(mktemp -d)
trap 'rm -rf "$privata"' EXIT

echo "== eseguibile Windows per $indirizzo"
win_build="$compilazione/windows"
cmake --preset win-release -B "$win_build" -DSIGNALING_URL="$indirizzo" -DVELTRA_LOCAL_TEST_URL= \
  -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCHMARKS=OFF >"$win_build.configura.log" 2>&1 ||
  { cat "$win_build.configura.log" >&2; exit 1; }
nice -n 10 cmake --build "$win_build" --target brelvane_helpdesk -j2
exe=$uscita/brelvane_helpdesk.exe
rm -f "$exe" "$exe.sha256"
cp "$win_build/src/brelvane_helpdesk.exe" "$privata/non-firmato.exe"
source scripts/lib/windows-stage.sh
check_windows_executable "$privata/non-firmato.exe"
non_firmato=$(sha256sum "$privata/non-firmato.exe" | cut -d' ' -f1)

firmato=""
if [ -n "$firma" ]; then
  source scripts/lib/authenticode.sh
  if [ -z "$password_file" ]; then
    password_file=$privata/password
    (umask 077 && printf '%s' "$VELTRA_FIRMA_PASSWORD" >"$password_file")
  fi
  echo "== firma (Authenticode)"
  sign_executable "$privata/non-firmato.exe" "$exe" "$firma" "$password_file" "$timestamp"
  verify_signature "$exe" "$ca" >"$privata/verifica.txt" 2>&1 ||
    { cat "$privata/verifica.txt" >&2; errore "la firma non si verifica"; }
  grep -m1 -E '^[[:space:]]*Subject:' "$privata/verifica.txt" || true
  grep -m1 '^Signature verification' "$privata/verifica.txt" || true
  check_windows_executable "$exe" >/dev/null
  firmato=$(sed -n 's/^[[:space:]]*Subject: //p' "$privata/verifica.txt" | head -n1)
else
  cp "$privata/non-firmato.exe" "$exe"
fi
(cd "$uscita" && sha256sum brelvane_helpdesk.exe >brelvane_helpdesk.exe.sha256)

deb="" deb_sum=""
if ((linux)); then
  echo "== programma per Linux e pacchetto Debian"
  linux_build="$compilazione/linux"
  cmake --preset release -B "$linux_build" -DSIGNALING_URL="$indirizzo" \
    -DVELTRA_BUILD_BENCHMARKS=OFF >"$linux_build.configura.log" 2>&1 ||
    { cat "$linux_build.configura.log" >&2; exit 1; }
  nice -n 10 cmake --build "$linux_build" --target brelvane_helpdesk -j2
  source scripts/lib/deb-package.sh
  rm -f "$uscita"/*.deb "$uscita"/*.deb.sha256
  deb=$(make_deb "$linux_build/src/brelvane_helpdesk" "$uscita")
  deb=$(basename "$deb")
  (cd "$uscita" && sha256sum "$deb" >"$deb.sha256")
  deb_sum=$(cut -d' ' -f1 "$uscita/$deb.sha256")
  echo "== lintian"
  lintian --info "$uscita/$deb" || errore "lintian trova errori in $deb"
fi

# Sources that differ from the commit cannot be rebuilt from it by others.
modifiche=""
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  modifiche="ATTENZIONE: compilato con modifiche non registrate nel commit: chi ricompila dal commit non ottiene gli stessi byte."
  echo "$modifiche" >&2
fi
versione=$(sed -n 's/^project(veltra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
commit=$(git rev-parse --short=7 HEAD 2>/dev/null || echo sconosciuto)
{
  echo "Brelvane Helpdesk $versione (commit $commit)"
  echo "Indirizzo del servizio compilato dentro: $indirizzo"
  [ -z "$modifiche" ] || echo "$modifiche"
  echo
  echo "Da pubblicare, sulla stessa pagina dello scaricamento:"
  echo
  echo "  brelvane_helpdesk.exe"
  echo "    SHA-256: $(cut -d' ' -f1 "$exe.sha256")"
  echo "    file di controllo: brelvane_helpdesk.exe.sha256"
  if [ -n "$firma" ]; then
    echo "    firmato da: $firmato"
  else
    echo "    NON firmato: Windows lo mostrerà come di editore sconosciuto."
  fi
  if [ -n "$deb" ]; then
    echo
    echo "  $deb"
    echo "    SHA-256: $deb_sum"
    echo "    file di controllo: $deb.sha256"
    echo "    si installa con: sudo apt install ./$deb"
  fi
  echo
  echo "Come l'utente controlla il file scaricato:"
  echo "  Linux:   sha256sum -c brelvane_helpdesk.exe.sha256"
  echo "  Windows: Get-FileHash .\\brelvane_helpdesk.exe -Algorithm SHA256"
  echo "           oppure: certutil -hashfile brelvane_helpdesk.exe SHA256"
  echo "  Il valore deve essere uguale a quello pubblicato qui sopra."
  echo
  echo "Per chi vuole ricompilare e confrontare: dallo stesso commit ($commit), con lo"
  echo "stesso indirizzo, scripts/helpdesk-build.sh --indirizzo $indirizzo"
  echo "dà un eseguibile non firmato con SHA-256:"
  echo "  $non_firmato"
  [ -z "$deb" ] || echo "e lo stesso pacchetto Debian ($deb_sum)."
} >"$uscita/LEGGIMI.txt"

echo "== fatto: $uscita"
ls -l "$uscita"
