# shellcheck shell=bash
# The build of the static libcurl, sourced by scripts/static-curl.sh in the
# unpacked source folder of Debian's curl, with prefix (where it installs),
# platform, host_triplet (empty for the host's own) and work (a scratch folder)
# set. Its code is the cache key of the result: change anything here that
# changes the library, and the key follows; change nothing here that does not.

# The openssl flavour, as Debian's rules make it: the last two patches of the
# series (gnutls, then nss) only rename the library for the other flavours.
for patch in $(grep -E '^(90_gnutls|99_nss)' debian/patches/series | tac); do
  patch -R -p1 -s <"debian/patches/$patch" || die "could not take back $patch"
done
# Debian's patches touch the build files; regenerate them as Debian does.
autoreconf -fi >/dev/null 2>&1 || die "autoreconf failed in $src"

cross=()
if [ -n "$host_triplet" ]; then
  # The target's OpenSSL and zlib, through their multiarch pkg-config files.
  cross=(--host="$host_triplet" CC="$host_triplet-gcc")
  export PKG_CONFIG_LIBDIR="/usr/lib/$host_triplet/pkgconfig:/usr/share/pkgconfig" PKG_CONFIG_PATH=""
fi
log "configuring for $platform (HTTP and HTTPS over OpenSSL only)"
CFLAGS="-O2 -g -fPIC -ffunction-sections -fdata-sections" \
  ./configure "${cross[@]}" --prefix="$prefix" --disable-shared --enable-static \
  --with-openssl --with-zlib --enable-http --enable-proxy --enable-threaded-resolver \
  --enable-ipv6 --enable-cookies \
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
  --disable-gopher --disable-mqtt --disable-manual --disable-ntlm-wb --disable-sspi \
  --disable-unix-sockets --disable-websockets \
  --without-libssh2 --without-libssh --without-wolfssh --without-librtmp --without-libidn2 \
  --without-libpsl --without-gssapi --without-brotli --without-zstd --without-nghttp2 \
  --without-nghttp3 --without-ngtcp2 --without-quiche --without-msh3 --without-libgsasl \
  --without-hyper --without-ca-bundle --without-ca-path --without-ca-fallback \
  >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; die "configure failed"; }

log "building"
make -j "${NV_JOBS:-$(nproc)}" -C lib >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; die "make failed"; }
rm -rf "$prefix.tmp"
make -C lib install prefix="$prefix.tmp" >/dev/null 2>&1 || die "make install (lib) failed"
make -C include install prefix="$prefix.tmp" >/dev/null 2>&1 || die "make install (include) failed"
mkdir -p "$(dirname "$prefix")"
rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
