# shellcheck shell=bash
# Source-package entries for apt that mirror the machine's binary ones (same URIs, suites and
# components), so that `apt-get source` reaches the archive the installed packages came from.
# Source it, then:
#   deb_src_ensure   # writes /etc/apt/sources.list.d/vantae-deb-src.{sources,list} when they are
#                    # missing or out of date and runs apt-get update once; quiet otherwise

deb_src_dir=/etc/apt/sources.list.d
deb_src_name=vantae-deb-src

# deb822 stanzas whose Types has `deb` but not `deb-src`, with Types set to deb-src. Stanzas
# turned off with `Enabled: no` stay out.
deb_src_from_sources() {
  awk '
    function flush() {
      if (n && is_deb && !has_src && !disabled) {
        if (out++) print ""
        for (i = 1; i <= n; i++) print (i == types_at ? "Types: deb-src" : lines[i])
      }
      n = 0; is_deb = 0; has_src = 0; disabled = 0; types_at = 0
    }
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*$/ { flush(); next }
    {
      lines[++n] = $0
      if (tolower($1) == "types:") {
        types_at = n
        for (i = 2; i <= NF; i++) { if ($i == "deb") is_deb = 1; if ($i == "deb-src") has_src = 1 }
      }
      if (tolower($1) == "enabled:" && tolower($2) == "no") disabled = 1
    }
    END { flush() }
  ' "$@"
}

# One-line entries: each `deb ...` line becomes `deb-src ...` unless that line is already there.
deb_src_from_list() {
  awk '
    /^[[:space:]]*deb-src[[:space:]]/ { sub(/^[[:space:]]*/, ""); have[$0] = 1; next }
    /^[[:space:]]*deb[[:space:]]/ { sub(/^[[:space:]]*deb/, "deb-src"); want[++n] = $0 }
    END { for (i = 1; i <= n; i++) if (!(want[i] in have)) print want[i] }
  ' "$@"
}

# Writes $1 with the text $2 when it differs; an empty $2 removes $1. Returns 0 when it changed.
deb_src_write() {
  local file=$1 text=$2
  if [[ -z "$text" ]]; then
    [[ -e "$file" ]] || return 1
    ${SUDO:-} rm -f "$file"
    return 0
  fi
  if [[ -f "$file" && "$(<"$file")" == "$text" ]]; then
    return 1
  fi
  printf '%s\n' "$text" | ${SUDO:-} tee "$file.tmp" >/dev/null
  ${SUDO:-} mv -f "$file.tmp" "$file"
}

deb_src_ensure() {
  local sources=() lists=() f changed=0
  for f in "$deb_src_dir"/*.sources; do
    [[ -f "$f" && "${f##*/}" != "$deb_src_name.sources" ]] && sources+=("$f")
  done
  [[ -f /etc/apt/sources.list ]] && lists+=(/etc/apt/sources.list)
  for f in "$deb_src_dir"/*.list; do
    [[ -f "$f" && "${f##*/}" != "$deb_src_name.list" ]] && lists+=("$f")
  done

  local from_sources="" from_list=""
  ((${#sources[@]})) && from_sources=$(deb_src_from_sources "${sources[@]}")
  ((${#lists[@]})) && from_list=$(deb_src_from_list "${lists[@]}")
  if [[ -z "$from_sources$from_list" ]]; then
    echo "deb-src: no deb entries found in /etc/apt/sources.list or $deb_src_dir" >&2
    return 1
  fi

  if [[ -n "$from_sources" ]]; then
    from_sources="# Source packages mirroring the deb entries beside this file (scripts/windows-deps).
$from_sources"
  fi
  if [[ -n "$from_list" ]]; then
    from_list="# Source packages mirroring the deb entries of the machine (scripts/windows-deps).
$from_list"
  fi
  deb_src_write "$deb_src_dir/$deb_src_name.sources" "$from_sources" && changed=1
  deb_src_write "$deb_src_dir/$deb_src_name.list" "$from_list" && changed=1
  if ((changed)); then
    ${SUDO:-} env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  fi
}
