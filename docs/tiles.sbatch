#!/bin/bash
# One Slurm task per tile of a set, every task reading the same map and mapping heights alike:
#   sbatch --array=0-15 docs/tiles.sbatch 4x4 world.png map.r32 --float --range -200:1800
# makes world_x0_y0.png to world_x3_y3.png, task N writing column N mod 4 of row N / 4; a task
# array of C x R tasks for a set of C x R tiles. After GRID, OUTPUT and MAP come the options of the
# map (its kind, range, resize ...), the same for every task: give floats and signed heights a
# range (quillmere --info prints the map's), or each task scans the whole map for it.
# Each task logs to logs/tile_C_R.log and on failure adds its tile to failed.txt.
#SBATCH --cpus-per-task=1
#SBATCH --output=/dev/null
grid=$1
output=$2
map=$3
shift 3
columns=${grid%x*}
column=$((SLURM_ARRAY_TASK_ID % columns))
row=$((SLURM_ARRAY_TASK_ID / columns))
mkdir -p logs
quillmere "$@" --tiles "$grid" --tile "$column,$row" -o "$output" "$map" \
  > "logs/tile_${column}_${row}.log" 2>&1 || { echo "$column,$row" >> failed.txt; exit 1; }
