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
mkdir -p "$dir/keys" "$dir/packages" "$dir/.pkgindex"
touch "$dir/site.pub" "$dir/site.key" "$dir/ps4.db" "$dir/ps4.db.minisig" "$dir/seen.state" \
      "$dir/s.SRCINFO" "$dir/packages/p.SRCINFO" "$dir/.pkgindex/k.pub"

cases=(
    "pkgindex-sign,|--help,--version,-h,generate,sign,verify"
    "pkgindex-sign,s|sign"
    "pkgindex-sign,--|--help,--version"
    "pkgindex-sign,generate,--|--passphrase-fd,--public-key,--secret-key,--unencrypted"
    "pkgindex-sign,generate,--u|--unencrypted"
    "pkgindex-sign,sign,--|--passphrase-fd,--secret-key"
    "pkgindex-sign,verify,--|--max-age,--public-key,--state"
    "pkgindex-sign,verify,--public-key,--max-age,7,--p|--public-key"
    "pkgindex-sign,verify,--public-key,s|s.SRCINFO,seen.state,site.key,site.pub"
    "pkgindex-sign,verify,--public-key,.pkgindex/|.pkgindex/k.pub"
    "pkgindex-sign,verify,--state,s|seen.state"
    "pkgindex-sign,verify,--state=|--state=keys,--state=seen.state"
    "pkgindex-sign,verify,--state,.pkgindex/|"
    "pkgindex-sign,generate,--public-key,s|seen.state,site.key,site.pub"
    "pkgindex-sign,generate,--secret-key,.pkgindex/|.pkgindex/k.pub"
    "pkgindex-sign,generate,--secret-key,p|"
    "pkgindex-sign,generate,--secret-key,packages/|"
    "pkgindex-sign,sign,--secret-key,=,site.k|site.key"
    "pkgindex-sign,sign,--secret-key=k|--secret-key=keys"
    "pkgindex-sign,sign,--passphrase-fd,|"
    "pkgindex-sign,verify,--max-age,|"
    "pkgindex-sign,sign,|"
)
run_completion_cases
