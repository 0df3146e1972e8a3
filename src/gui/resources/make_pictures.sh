#!/bin/sh
# Draws the window's pictures with ImageMagick. Run from anywhere; the PNG
# files are written beside this script and kept in the repository.
#
# Palette: orange #FF8000 (the headings), dark orange #C05F00, charcoal
# #3A3F47, light grey background #F4F5F7 .. #D9DDE3, white glyphs.
set -eu
cd "$(dirname "$0")"

ORANGE='#FF8000'
DARK='#C05F00'
CHARCOAL='#3A3F47'
COMMON='-strip -define png:exclude-chunks=date,time'

# Polygon of a gear centred at (cx,cy): teeth, outer and inner radius.
gear() {
  awk -v cx="$1" -v cy="$2" -v n="$3" -v ro="$4" -v ri="$5" 'BEGIN {
    pi = atan2(0, -1); s = ""
    for (i = 0; i < n; i++) {
      b = 2 * pi * i / n; w = 2 * pi / n
      split(sprintf("%f %f %f %f", b, b + w * 0.15, b + w * 0.45, b + w * 0.6), a, " ")
      r[1] = ri; r[2] = ro; r[3] = ro; r[4] = ri
      for (k = 1; k <= 4; k++) s = s sprintf("%.1f,%.1f ", cx + r[k] * cos(a[k]), cy + r[k] * sin(a[k]))
    }
    print s
  }'
}

# Background, stretched over the whole window.
convert -size 713x531 gradient:'#F4F5F7'-'#D9DDE3' \
  -fill "$ORANGE" -draw 'rectangle 0,0 712,3' -draw 'rectangle 0,527 712,530' \
  -fill none -stroke '#9AA1AB' -draw 'rectangle 0,0 712,530' -stroke none \
  -fill "$CHARCOAL" -draw 'roundrectangle 40,96 136,200 10,10' \
  -fill '#2A2E34' -draw 'rectangle 50,106 126,140' \
  -fill "$ORANGE" -draw 'rectangle 54,112 104,118' -draw 'rectangle 54,126 86,132' \
  -fill '#C9CDD3' -draw 'circle 62,156 62,162' -draw 'circle 88,156 88,162' \
    -draw 'circle 114,156 114,162' -draw 'circle 62,180 62,186' -draw 'circle 88,180 88,186' \
  -fill "$ORANGE" -draw 'circle 114,180 114,186' \
  -font DejaVu-Sans-Bold -pointsize 30 -fill "$ORANGE" -annotate +30+250 'Kelvarin' \
  -font DejaVu-Sans -pointsize 14 -fill "$CHARCOAL" -annotate +31+274 'Servidor de Microterminais' \
  -fill "$DARK" -draw 'rectangle 31,284 232,285' \
  $COMMON fundo.png

# Picture buttons, 48 x 49: an orange tile with a white glyph.
tile() {
  convert -size 48x49 xc:none -fill "$ORANGE" -stroke "$DARK" -strokewidth 1.5 \
    -draw 'roundrectangle 3,3 44,45 8,8' -stroke none "$@"
}
tile -fill white -draw 'polygon 15,10 28,10 34,16 34,39 15,39' \
  -fill "$ORANGE" -draw 'polygon 28,10 28,16 34,16' \
  -draw 'rectangle 19,20 30,22' -draw 'rectangle 19,25 30,27' \
  -draw 'rectangle 19,30 30,32' -draw 'rectangle 19,35 26,36' \
  $COMMON botao_log.png
tile -fill white -draw "polygon $(gear 24 24.5 8 15 11)" \
  -fill "$ORANGE" -draw 'circle 24,24.5 24,29.5' \
  $COMMON botao_config.png
tile -fill white -draw 'polygon 19,9 29,9 29,22 35,22 24,33 13,22 19,22' \
  -draw 'rectangle 12,36 36,40' \
  $COMMON botao_minimizar.png

# Menu images, 16 x 16.
convert -size 16x16 xc:none -fill "$ORANGE" -draw 'roundrectangle 0,0 15,15 3,3' \
  -fill white -draw 'rectangle 3,4 12,12' -fill "$ORANGE" -draw 'rectangle 4,7 11,11' \
  $COMMON menu_abrir.png
convert -size 16x16 xc:none -fill "$ORANGE" -draw 'roundrectangle 0,0 15,15 3,3' \
  -fill white -draw 'polygon 6,2 9,2 9,7 12,7 7.5,11 3,7 6,7' -draw 'rectangle 3,12 12,13' \
  $COMMON menu_minimizar.png
convert -size 16x16 xc:none -fill "$CHARCOAL" -draw 'roundrectangle 0,0 15,15 3,3' \
  -stroke white -strokewidth 2 -draw 'line 4.5,4.5 11.5,11.5' -draw 'line 11.5,4.5 4.5,11.5' \
  $COMMON menu_fechar.png

# Notification icon, 32 x 32: a small terminal; the second frame has its
# display dimmed and is used to animate the icon.
terminal() {
  convert -size 32x32 xc:none -fill "$CHARCOAL" -draw 'roundrectangle 3,1 28,30 4,4' \
    -fill '#22262B' -draw 'rectangle 6,4 25,13' \
    -fill "$1" -draw 'rectangle 8,6 20,7' -draw 'rectangle 8,10 15,11' \
    -fill '#C9CDD3' -draw 'rectangle 7,17 10,19' -draw 'rectangle 14,17 17,19' \
      -draw 'rectangle 21,17 24,19' -draw 'rectangle 7,23 10,25' -draw 'rectangle 14,23 17,25' \
    -fill "$ORANGE" -draw 'rectangle 21,23 24,25' \
    $COMMON "$2"
}
terminal "$ORANGE" bandeja.png
terminal '#7A4A1A' bandeja2.png
