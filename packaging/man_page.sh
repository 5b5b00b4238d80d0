#!/bin/sh
# Writes a program's manual page, gzipped, from its --help: the same bytes
# on every build (SOURCE_DATE_EPOCH, from the changelog, gives the date).
#   man_page.sh PROGRAM NAME-LINE VERSION OUTPUT.6.gz
set -eu
program=$1 name=$2 version=$3 output=$4
# kestrel-map's --help names the build machine's core count as the default
# of --threads; the manual says what the default is on any machine.
help2man --no-info --section=6 --manual="Games" --source="Kestrel $version" --version-string="$version" \
    --name="$name" "$program" |
    sed -E 's/default [0-9]+, the cores/default: the number of cores/' |
    gzip -9n >"$output.new"
mv "$output.new" "$output"
