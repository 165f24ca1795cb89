#!/usr/bin/env bash
# The bash completion of pkgindex-check, run on a table of command lines
# (completion_cases.sh says how).
#
#   check_completion.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
program=pkgindex-check
source "$(dirname "$0")/completion_cases.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dir=$scratch/dir
# A folder to complete paths in: folders, manifests, and files the checker
# is not meant for.
mkdir -p "$dir/packages" "$dir/pkgs" "$dir/-odd" "$dir/p.SRCINFO.d"
touch "$dir/pong.SRCINFO" "$dir/p q.SRCINFO" "$dir/pong.srcinfo" \
      "$dir/pong.SRCINFO.bak" "$dir/plan.txt" "$dir/packages/x.SRCINFO" \
      "$dir/-x.SRCINFO"
# Files pkgindex-check never writes, so never offered for --summary.
mkdir -p "$dir/.pkgindex"
touch "$dir/ps4.db" "$dir/ps4.hash" "$dir/ps4.flat" "$dir/ps4.db.minisig" "$dir/.pkgindex/k.pub" \
      "$dir/plan.pub" "$dir/plan.key" "$dir/pkgs/rules.toml" "$dir/pkgs/notes.txt"

cases=(
    "pkgindex-check,--f|--format="
    "pkgindex-check,--|--,--color=,--config=,--format=,--help,--no-config,--published-keys=,--quiet,--strict,--summary=,--version"
    "pkgindex-check,-|--,--color=,--config=,--format=,--help,--no-config,--published-keys=,--quiet,--strict,--summary=,--version,-h,-q"
    "pkgindex-check,--co|--color=,--config="
    "pkgindex-check,--config,p|p.SRCINFO.d,packages,pkgs"
    "pkgindex-check,--config,pkgs/|pkgs/rules.toml"
    "pkgindex-check,--config=pkgs/r|--config=pkgs/rules.toml"
    "pkgindex-check,--pu|--published-keys="
    "pkgindex-check,--published-keys,p|p.SRCINFO.d,packages,pkgs"
    "pkgindex-check,--published-keys,=,pk|pkgs"
    "pkgindex-check,--published-keys=pa|--published-keys=packages"
    "pkgindex-check,--su|--summary="
    "pkgindex-check,--summary,=,pl|plan.txt"
    "pkgindex-check,--summary,pon|pong.SRCINFO.bak,pong.srcinfo"
    "pkgindex-check,--summary,ps|"
    "pkgindex-check,--summary=ps|"
    "pkgindex-check,--summary,=,ps|"
    "pkgindex-check,--summary,.pkgindex/|"
    "pkgindex-check,--summary,./packages/|"
    "pkgindex-check,--summary=pl|--summary=plan.txt"
    "pkgindex-check,--s|--strict,--summary="
    "pkgindex-check,--st|--strict"
    "pkgindex-check,--format,=|gcc,github,json,sarif"
    "pkgindex-check,--format,=,g|gcc,github"
    "pkgindex-check,--format,=,sa|sarif"
    "pkgindex-check,--format,|gcc,github,json,sarif"
    "pkgindex-check,--format,j|json"
    "pkgindex-check,--color,=|always,auto,never"
    "pkgindex-check,--color,|always,auto,never"
    "pkgindex-check,--color,a|always,auto"
    "pkgindex-check,-q,--color,ne|never"
    "pkgindex-check,--color,p|"
    "pkgindex-check,--format,g|gcc,github"
    "pkgindex-check,--summary,|-odd,p.SRCINFO.d,pkgs,plan.txt,pong.SRCINFO.bak,pong.srcinfo"
    "pkgindex-check,--summary,packages/|"
    "pkgindex-check,--color,=,a|always,auto"
    "pkgindex-check,--strict,--color,=,n|never"
    "pkgindex-check,--format=g|--format=gcc,--format=github"
    "pkgindex-check,--color=|--color=always,--color=auto,--color=never"
    "pkgindex-check,--version,=|"
    "pkgindex-check,--format,=,xml|"
    "pkgindex-check,p|p q.SRCINFO,p.SRCINFO.d,packages,pkgs,pong.SRCINFO"
    "pkgindex-check,--strict,po|pong.SRCINFO"
    "pkgindex-check,packages/|packages/x.SRCINFO"
    "pkgindex-check,pl|"
    "pkgindex-check,|-odd,-x.SRCINFO,.pkgindex,p q.SRCINFO,p.SRCINFO.d,packages,pkgs,pong.SRCINFO"
    "pkgindex-check,--,-|-odd,-x.SRCINFO"
    "pkgindex-check,--,--format,|-odd,-x.SRCINFO,.pkgindex,p q.SRCINFO,p.SRCINFO.d,packages,pkgs,pong.SRCINFO"
)
run_completion_cases
