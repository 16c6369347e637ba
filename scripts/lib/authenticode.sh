# Authenticode signatures of the Windows executable with Debian's osslsigncode.
# The certificate is a PKCS#12 file; its password is read from a file
# (-readpass), never passed on a command line, never printed. Sourced.
#   sign_executable <in.exe> <out.exe> <certificate.pfx> <password file> [<timestamp URL>]
#   verify_signature <signed.exe> [<CA file>]   osslsigncode's report on standard output
sign_executable() {
  local in=$1 out=$2 pfx=$3 pass=$4 tsa=${5:-} args=()
  [ -z "$tsa" ] || args+=(-ts "$tsa")
  rm -f "$out"
  # Its output names the files and the outcome; the password stays in its file.
  osslsigncode sign -pkcs12 "$pfx" -readpass "$pass" -h sha256 \
    -n "Brelvane Helpdesk" "${args[@]}" -in "$in" -out "$out" >/dev/null || {
    echo "firma non riuscita ($pfx)" >&2
    rm -f "$out"
    return 1
  }
}

verify_signature() {
  local exe=$1 ca=${2:-} args=()
  [ -z "$ca" ] || args+=(-CAfile "$ca")
  osslsigncode verify "${args[@]}" -in "$exe"
}
