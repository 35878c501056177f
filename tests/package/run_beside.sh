#!/bin/sh
# Runs a Windows test program under Wine from a copy beside the module
# unpacked from the zip, so that it loads that module.
# run_beside.sh WINE PROGRAM.exe FOLDER
set -e
cp "$2" "$3/"
cd "$3"
exec "$1" "./$(basename "$2")"
