#!/usr/bin/env bash
# Makes the program's pictures in images/ (committed; run again after changing this script). Needs ImageMagick
# (convert) and the DejaVu fonts (fonts-dejavu-core). The output carries no time stamps, so a run without
# changes leaves the files as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
out=images
mkdir -p "$out"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
plain=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
png=(-define png:exclude-chunks=date,time,tEXt,zTXt -strip)

# tile NAME SIZE COLOUR DRAW...: a rounded tile in the colour with a soft shine, then the drawing on top.
tile() {
  local name=$1 size=$2 colour=$3
  shift 3
  local r=$((size / 6)) e=$((size - 1))
  convert -size "${size}x${size}" xc:none \
    -fill "$colour" -draw "roundrectangle 0,0 $e,$e $r,$r" \
    \( -size "${size}x$((size / 2))" gradient:'rgba(255,255,255,0.35)-rgba(255,255,255,0)' \) \
    -geometry +0+0 -compose atop -composite -compose over \
    "$@" "${png[@]}" "PNG32:$out/$name.png"
}

# glyph TEXT SIZE: white text centred on the tile.
glyph() { echo -font "$font" -fill white -pointsize "$2" -gravity center -annotate +0+0 "$1" -gravity northwest; }

w="-fill white -stroke white"
# Task buttons of the start screen, 64 x 64.
tile btn_scanphotos 64 '#2f6fbf' -fill white -draw "roundrectangle 10,20 54,48 4,4" -draw "rectangle 22,15 34,20" \
  -fill '#2f6fbf' -draw "circle 32,34 32,43" -fill white -draw "circle 32,34 32,39"
tile btn_scanvideos 64 '#7a4fb5' -fill white -draw "roundrectangle 8,18 44,46 3,3" -draw "polygon 46,26 56,20 56,44 46,38"
tile btn_scanfiles 64 '#2e9a5a' -fill white -draw "polygon 18,10 38,10 48,20 48,54 18,54" \
  -fill '#2e9a5a' -draw "polygon 38,10 38,20 48,20" -stroke '#2e9a5a' -strokewidth 2 \
  -draw "line 23,28 43,28" -draw "line 23,35 43,35" -draw "line 23,42 37,42"
tile btn_backupmedia 64 '#1f8a8a' -fill white -draw "ellipse 32,16 18,6 0,360" -draw "rectangle 14,16 50,40" \
  -draw "ellipse 32,40 18,6 0,360" -fill '#1f8a8a' -draw "polygon 24,30 40,30 32,40" -draw "rectangle 29,20 35,30"
tile btn_wipemedia 64 '#c0392b' -stroke white -strokewidth 7 -draw "line 18,18 46,46" -draw "line 46,18 18,46"
tile btn_help 64 '#55708c' $(glyph '?' 44)
tile btn_back 64 '#6b7785' -fill white -draw "polygon 14,32 32,14 32,24 50,24 50,40 32,40 32,50"
tile btn_start 64 '#2e9a5a' -fill white -draw "polygon 20,12 52,32 20,52"
tile cancel 32 '#c0392b' -stroke white -strokewidth 4 -draw "line 9,9 23,23" -draw "line 23,9 9,23"
tile ico_lang 64 '#2f6fbf' -fill none -stroke white -strokewidth 3 -draw "circle 32,32 32,12" \
  -draw "ellipse 32,32 9,20 0,360" -draw "line 12,32 52,32" -draw "line 15,22 49,22" -draw "line 15,42 49,42"

# Media icons of the start screen's list, 32 x 32.
tile ico_floppy 32 '#3b5b7d' -fill white -draw "rectangle 9,5 23,13" -fill '#d8dee6' -draw "rectangle 7,18 25,28"
tile ico_imagefile 32 '#8a6d3b' -fill white -draw "polygon 8,4 19,4 25,10 25,28 8,28" -fill '#2f6fbf' -draw "circle 16,18 16,23"
tile ico_hdd 32 '#5a6570' -fill '#d8dee6' -draw "roundrectangle 4,9 28,23 3,3" -fill '#2e9a5a' -draw "circle 23,16 23,18"
tile ico_cd 32 '#7f8c99' -fill '#e8edf2' -draw "circle 16,16 16,3" -fill '#7f8c99' -draw "circle 16,16 16,12"

# Tool bar of the results window, 64 x 64.
tile tb_rescan 64 '#2f6fbf' -fill none -stroke white -strokewidth 6 -draw "arc 14,14 50,50 20,330" \
  -fill white -stroke none -draw "polygon 44,6 56,22 38,24"
tile tb_preview 64 '#7a4fb5' -fill white -draw "ellipse 32,32 24,14 0,360" -fill '#7a4fb5' -draw "circle 32,32 32,42" \
  -fill white -draw "circle 32,32 32,37"
tile tb_properties 64 '#55708c' $(glyph 'i' 44)
tile tb_open 64 '#d08a1e' -fill white -draw "polygon 8,18 26,18 30,24 56,24 56,52 8,52"
tile tb_save 64 '#1f8a8a' -fill white -draw "rectangle 12,10 52,54" -fill '#1f8a8a' -draw "rectangle 20,10 44,24" \
  -draw "rectangle 18,34 46,54"
tile tb_selectall 64 '#6b7785' -fill none -stroke white -strokewidth 4 -draw "rectangle 12,12 52,52" \
  -draw "line 20,32 29,42" -draw "line 29,42 45,22"
tile tb_path 64 '#d08a1e' -fill white -draw "polygon 8,14 26,14 30,20 56,20 56,50 8,50" \
  -fill '#d08a1e' -draw "polygon 24,28 40,28 32,42"
tile tb_upgrade 64 '#2e9a5a' -fill white -draw "polygon 32,8 54,32 40,32 40,54 24,54 24,32 10,32"
tile tb_help 64 '#55708c' $(glyph '?' 44)
tile playitem 32 '#2e9a5a' -fill white -draw "polygon 11,7 25,16 11,25"

# Pictures of the progress window, 96 x 96.
tile anim_scan 96 '#2f6fbf' -fill none -stroke white -strokewidth 8 -draw "circle 40,40 40,64" \
  -strokewidth 12 -draw "line 58,58 80,80"
tile anim_backup 96 '#1f8a8a' -fill white -draw "ellipse 48,22 28,8 0,360" -draw "rectangle 20,22 76,62" \
  -draw "ellipse 48,62 28,8 0,360" -fill '#1f8a8a' -draw "polygon 34,44 62,44 48,60" -draw "rectangle 43,28 53,44"
tile anim_wipe 96 '#c0392b' -fill white -draw "ellipse 48,22 28,8 0,360" -draw "rectangle 20,22 76,62" \
  -draw "ellipse 48,62 28,8 0,360" -stroke '#c0392b' -strokewidth 7 -draw "line 36,30 60,54" -draw "line 60,30 36,54"

# The thumbnail of a file without a picture, 128 x 128.
convert -size 128x128 xc:'#eef1f4' -fill none -stroke '#9aa5b1' -strokewidth 3 -draw "roundrectangle 3,3 124,124 10,10" \
  -font "$font" -fill '#9aa5b1' -stroke none -pointsize 64 -gravity center -annotate +0+0 '?' "${png[@]}" "PNG32:$out/unknown.png"

# File-type icons of the results grid, 32 x 32: a page with a coloured band and a short label.
ftype() {
  local name=$1 colour=$2 label=$3
  convert -size 32x32 xc:none -fill white -stroke '#8593a0' -strokewidth 1 -draw "polygon 5,1 21,1 27,7 27,30 5,30" \
    -fill "$colour" -stroke none -draw "rectangle 2,15 29,26" \
    -font "$font" -fill white -pointsize 8 -gravity north -annotate +0+16 "$label" "${png[@]}" "PNG32:$out/$name.png"
}
ftype ico_photoicon '#2f6fbf' JPG
ftype ico_image '#2f6fbf' IMG
ftype ico_bmp '#3b7dd8' BMP
ftype ico_audio '#d08a1e' AUD
ftype ico_video '#7a4fb5' VID
ftype ico_avi '#7a4fb5' AVI
ftype ico_word '#2b579a' DOC
ftype ico_excel '#217346' XLS
ftype ico_pwrpoint '#b7472a' PPT
ftype ico_access '#a4373a' MDB
ftype ico_zip '#6b7785' ZIP
ftype ico_adobe '#c0392b' PDF
for maker in canon fuji hasselblad kodak leaf leica mamiya minolta nikon olympus panasonic pentax phaseone sigma sinar sony; do
  ftype "ico_$maker" '#444c55' RAW
done

# The logo across the start screen and in the splash window, 520 x 303.
convert -size 520x303 gradient:'#16324f-#1f8a8a' \
  -fill 'rgba(255,255,255,0.10)' -draw "circle 430,60 430,190" -draw "circle 80,290 80,380" \
  -fill none -stroke 'rgba(255,255,255,0.85)' -strokewidth 6 -draw "roundrectangle 56,92 156,192 12,12" \
  -stroke none -fill 'rgba(255,255,255,0.85)' -draw "polygon 66,182 96,142 116,166 130,150 146,182" \
  -draw "circle 130,116 130,126" \
  -font "$font" -fill white -pointsize 52 -annotate +184+150 'Quillavet' \
  -font "$plain" -fill '#cfe7ea' -pointsize 20 -annotate +188+184 'Photo and file recovery' \
  "${png[@]}" "PNG32:$out/logo.png"

# The program's icon in several sizes.
convert -size 256x256 xc:none -fill '#1f5f8f' -draw "roundrectangle 0,0 255,255 44,44" \
  -fill none -stroke white -strokewidth 22 -draw "circle 120,120 120,196" -strokewidth 26 -draw "line 172,172 222,222" \
  -stroke none -fill white -draw "polygon 82,156 110,112 128,136 140,122 160,156" \
  -define icon:auto-resize=256,64,48,32,16 "$out/mainicon.ico"
