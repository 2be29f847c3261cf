#!/bin/bash
# One Slurm task per map: sbatch --array=0-$(($(ls tiles/*.raw | wc -l) - 1))%64 docs/convert.sbatch
# Each task converts one map, logs to logs/NAME.log, and on failure adds the map to failed.txt.
#SBATCH --cpus-per-task=1
#SBATCH --output=/dev/null
maps=(tiles/*.raw)
map=${maps[$SLURM_ARRAY_TASK_ID]}
mkdir -p logs
quillmere "$map" > "logs/$(basename "$map" .raw).log" 2>&1 || { echo "$map" >> failed.txt; exit 1; }
