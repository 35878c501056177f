#!/bin/sh
# Takes the screen's area $1 (WIDTHxHEIGHT+X+Y) into the PNG $2. The file
# gets its name only when complete; a failure leaves $2.failed instead.
if import -window root -crop "$1" +repage "$2.part.png" && mv -f "$2.part.png" "$2"; then
  exit 0
fi
rm -f "$2.part.png"
touch "$2.failed"
