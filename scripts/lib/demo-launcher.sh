# shellcheck shell=bash
# Opens the built launcher on a demo patch server. Source it, then:
#   demo_launcher SERVER_URL INSTALL_DIR PATCHER_PATH PUBLIC_KEY [PROGRAMS_DIR]
# writes launcher.config.json into a fresh settings folder that points at those, and runs
# build/release/launcher/VantaeLauncher with it until the window is closed.

# $1 as a JSON string literal.
demo_launcher_json_string() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\t'/\\t}
  s=${s//$'\n'/\\n}
  printf '"%s"' "$s"
}

demo_launcher() {
  if [[ $# -lt 4 || $# -gt 5 ]]; then
    echo "usage: demo_launcher SERVER_URL INSTALL_DIR PATCHER_PATH PUBLIC_KEY [PROGRAMS_DIR]" >&2
    return 2
  fi
  local server=$1 install_dir=$2 patcher=$3 key=$4 programs=${5:-}
  local root launcher config_home settings status=0
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  launcher=${VANTAE_DEMO_BUILD_DIR:-$root/build/release}/launcher/VantaeLauncher
  if [[ ! -x $launcher ]]; then
    echo "demo_launcher: $launcher is not built (cmake --build --preset release)" >&2
    return 1
  fi
  mkdir -p "$install_dir"
  install_dir=$(cd "$install_dir" && pwd)
  # The game's programs: beside the install by default, or the stand-ins the demo made.
  [[ -n $programs ]] || programs=$install_dir
  config_home=$(mktemp -d "${TMPDIR:-/tmp}/vantae-demo-settings.XXXXXX")
  settings="$config_home/QEL Vantae/launcher.config.json"
  mkdir -p "$config_home/QEL Vantae"
  cat >"$settings" <<JSON
{
  "installDir": $(demo_launcher_json_string "$install_dir"),
  "gameExe": $(demo_launcher_json_string "$programs/QelVantae"),
  "testCenterExe": $(demo_launcher_json_string "$programs/QelVantae_TC"),
  "settingsExe": $(demo_launcher_json_string "$programs/QelSettings"),
  "patcherPath": $(demo_launcher_json_string "$patcher"),
  "server": $(demo_launcher_json_string "$server"),
  "channel": "live",
  "trustedPublicKey": $(demo_launcher_json_string "$key"),
  "prune": false
}
JSON
  echo "Opening the launcher on $server (settings: $settings)."
  echo "Press Install to bring $install_dir up to date; close the window to go on."
  LOCALAPPDATA=$config_home XDG_CONFIG_HOME=$config_home "$launcher" || status=$?
  rm -rf "$config_home"
  return "$status"
}
