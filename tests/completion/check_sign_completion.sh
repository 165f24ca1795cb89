#!/usr/bin/env bash
# The bash completion of pkgindex-sign, run on a table of command lines
# (completion_cases.sh says how).
#
#   check_sign_completion.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
program=pkgindex-sign
source "$(dirname "$0")/completion_cases.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dir=$scratch/dir
mkdir -p "$dir/keys"
touch "$dir/site.pub" "$dir/site.key" "$dir/ps4.db"

cases=(
    "pkgindex-sign,|--help,--version,generate,sign,verify"
    "pkgindex-sign,s|sign"
    "pkgindex-sign,--|--help,--version"
    "pkgindex-sign,generate,--|--passphrase-fd,--public-key,--secret-key,--unencrypted"
    "pkgindex-sign,generate,--u|--unencrypted"
    "pkgindex-sign,sign,--|--passphrase-fd,--secret-key"
    "pkgindex-sign,verify,--|--max-age,--public-key"
    "pkgindex-sign,verify,--public-key,--max-age,7,--p|--public-key"
    "pkgindex-sign,verify,--public-key,s|site.key,site.pub"
    "pkgindex-sign,sign,--secret-key,=,site.k|site.key"
    "pkgindex-sign,sign,--secret-key=k|--secret-key=keys"
    "pkgindex-sign,sign,--passphrase-fd,|"
    "pkgindex-sign,verify,--max-age,|"
    "pkgindex-sign,sign,|"
)
run_completion_cases
