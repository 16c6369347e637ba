# Checks a helpdesk's signaling address before it is compiled into the page and
# into the host's content-security policy. Accepted: wss://, a host name (labels
# of letters, digits and inner hyphens) or an IPv4 address, an optional port
# 1-65535, an optional path of letters, digits, "-._~/" and %XX escapes.
# Nothing else: no spaces, quotes, semicolons or commas (they would break the
# policy), no user, query or fragment. Sourced.
#   helpdesk_address_problem <address>   status 0 when good; else 1 and the reason (Italian)
helpdesk_address_problem() {
  local a=$1 rest authority host port path label
  if ((${#a} > 2000)); then echo "più di 2000 caratteri"; return 1; fi
  if [[ "$a" != wss://* ]]; then echo "deve cominciare con wss://"; return 1; fi
  if [[ "$a" =~ [^A-Za-z0-9:/._~%-] ]]; then
    echo "contiene caratteri non ammessi (spazi, virgolette, ; , ? # @ e simili)"
    return 1
  fi
  rest=${a#wss://}
  authority=${rest%%/*}
  path=${rest:${#authority}}
  host=${authority%%:*}
  port=""
  [ "$host" = "$authority" ] || port=${authority#*:}
  if [ -z "$host" ]; then echo "manca il nome dell'host"; return 1; fi
  if ((${#host} > 253)); then echo "nome dell'host troppo lungo"; return 1; fi
  local IFS=.
  if [[ "$host" == .* || "$host" == *. || "$host" == *..* ]]; then
    echo "nome dell'host non valido: $host"
    return 1
  fi
  for label in $host; do
    if ! [[ "$label" =~ ^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$ ]]; then
      echo "nome dell'host non valido: $host"
      return 1
    fi
  done
  unset IFS
  if [ -n "$port" ] || [[ "$authority" == *: ]]; then
    if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || ((10#$port < 1 || 10#$port > 65535)); then
      echo "porta non valida: ${port:-(vuota)}"
      return 1
    fi
  fi
  if [[ "$path" =~ %([^0-9A-Fa-f]|.[^0-9A-Fa-f]|.?$) ]]; then
    echo "sequenza % non valida nel percorso"
    return 1
  fi
  if [[ "$path" == *:* ]]; then echo "':' non ammesso nel percorso"; return 1; fi
  return 0
}
