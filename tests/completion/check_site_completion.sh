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
    "pkgindex-site,--|--config=,--description=,--help,--output=,--previous-feed=,--previous=,--site-url=,--sort-memory=,--title=,--version"
    "pkgindex-site,-|--config=,--description=,--help,--output=,--previous-feed=,--previous=,--site-url=,--sort-memory=,--title=,--version,-h,-o"
    "pkgindex-site,--config,site.|site.txt"
    "pkgindex-site,--config,=,site.|site.txt"
    "pkgindex-site,--config=site.|--config=site.txt"
    "pkgindex-site,--t|--title="
    "pkgindex-site,--title,|"
    "pkgindex-site,--title,=,s|"
    "pkgindex-site,--description=s|"
    "pkgindex-site,--p|--previous-feed=,--previous="
    "pkgindex-site,--s|--site-url=,--sort-memory="
    "pkgindex-site,--sort-memory,|"
    "pkgindex-site,--sort-memory=s|"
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
    "pkgindex-site,--previous=p|--previous=packages,--previous=ps4.db,--previous=public"
    "pkgindex-site,--previous-feed,=,si|site,site.txt"
    "pkgindex-site,--previous,ps|ps4.db"
    "pkgindex-site,--site-url=h|"
    "pkgindex-site,--help,s|"
)
run_completion_cases
