# The Debian package of the Linux host: the release executable as
# /usr/bin/brelvane-helpdesk, its menu entry, icons, manual page, copyright and
# changelog, depending on Debian's chromium and on the libraries the executable
# links (dpkg-shlibdeps). Reproducible: every file's time is SOURCE_DATE_EPOCH,
# modes are fixed, owners root:root, dpkg-deb sorts the entries.
# Sourced; run from the repository root.
#   make_deb <release executable> <output folder>   prints the package's path

DEB_NAME=brelvane-helpdesk

make_deb() {
  local exe=$1 out=$2 version stage work deps epoch
  epoch=${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH non impostato}
  version=$(sed -n 's/^project(veltra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  if [ "$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' packaging/debian/changelog)" != "$version" ]; then
    echo "packaging/debian/changelog non ha una voce per la versione $version" >&2
    return 1
  fi
  work=$(mktemp -d)
  stage=$work/$DEB_NAME
  (
    set -e
    umask 022
    install -D -m 0755 "$exe" "$stage/usr/bin/$DEB_NAME"
    # As dh_strip does: no symbols, no compiler notes.
    strip --remove-section=.comment --remove-section=.note "$stage/usr/bin/$DEB_NAME"
    install -D -m 0644 packaging/debian/$DEB_NAME.desktop "$stage/usr/share/applications/$DEB_NAME.desktop"
    node cmake/make_icon_pngs.mjs client/src/assets/icon.png "$stage/usr/share/icons/hicolor" "$DEB_NAME"
    install -d "$stage/usr/share/man/man1" "$stage/usr/share/doc/$DEB_NAME"
    gzip -9n <packaging/debian/$DEB_NAME.1 >"$stage/usr/share/man/man1/$DEB_NAME.1.gz"
    install -m 0644 packaging/debian/copyright "$stage/usr/share/doc/$DEB_NAME/copyright"
    gzip -9n <packaging/debian/changelog >"$stage/usr/share/doc/$DEB_NAME/changelog.gz"

    # The libraries it links, as Debian names them: dpkg-shlibdeps reads a
    # debian/control, so it gets a minimal one.
    mkdir -p "$work/debian"
    printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$DEB_NAME" "$DEB_NAME" >"$work/debian/control"
    deps=$(cd "$work" && dpkg-shlibdeps -O "$DEB_NAME/usr/bin/$DEB_NAME" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    [ -n "$deps" ]

    mkdir -p "$stage/DEBIAN"
    (cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$stage/DEBIAN/md5sums"
    cat >"$stage/DEBIAN/control" <<CONTROL
Package: $DEB_NAME
Version: $version
Architecture: amd64
Maintainer: Brelvane <pacchetti@brelvane.invalid>
Installed-Size: $(du -sk --apparent-size "$stage/usr" | cut -f1)
Depends: $deps, chromium, chromium-l10n
Recommends: fonts-dejavu-core, xdg-utils
Section: net
Priority: optional
Description: client di assistenza remota
 Apre la finestra di assistenza nel browser Chromium e la collega al servizio
 dell'helpdesk per cui è stato compilato: l'operatore vede lo schermo e, con
 il consenso dato nella finestra, lo comanda, scambia appunti e invia file.
CONTROL
    chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
    find "$stage" -type d -exec chmod 0755 {} +
    find "$stage" -exec touch --no-dereference --date="@$epoch" {} +
    mkdir -p "$out"
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/${DEB_NAME}_${version}_amd64.deb" >/dev/null
  ) || { rm -rf "$work"; echo "pacchetto Debian non creato" >&2; return 1; }
  rm -rf "$work"
  echo "$out/${DEB_NAME}_${version}_amd64.deb"
}
