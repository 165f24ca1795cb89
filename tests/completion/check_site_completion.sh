#!/usr/bin/env bash
# The bash completion of pkgindex-site, run on a table of command lines
# (completion_cases.sh says how).
#
#   check_site_completion.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
program=pkgindex-site
source "$(dirname "$0")/completion_cases.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dir=$scratch/dir
# packages/ and .pkgindex/ are never offered: the site may not go there.
mkdir -p "$dir/site" "$dir/sub dir" "$dir/public" "$dir/packages/p" "$dir/.pkgindex" "$dir/public/.pkgindex"
touch "$dir/ps4.db" "$dir/site.txt"

cases=(
    "pkgindex-site,--|--help,--output=,--sort-memory=,--version"
    "pkgindex-site,-|--help,--output=,--sort-memory=,--version,-h,-o"
    "pkgindex-site,--o|--output="
    "pkgindex-site,--output,=,|public,site,sub dir"
    "pkgindex-site,--output,=,s|site,sub dir"
    "pkgindex-site,--output=s|--output=site,--output=sub dir"
    "pkgindex-site,--output,p|public"
    "pkgindex-site,--output,pa|"
    "pkgindex-site,--output,packages/|"
    "pkgindex-site,--output,.|.,.."
    "pkgindex-site,--output,public/|"
    "pkgindex-site,--output=pa|"
    "pkgindex-site,-o,|public,site,sub dir"
    "pkgindex-site,|"
)
run_completion_cases
