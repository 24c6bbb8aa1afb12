#!/bin/bash
# Grades a class's programs for one room with the judge's image, in shards: a
# Slurm job array whose tasks each grade every Nth file of the sorted list
# (N tasks) under Apptainer, writing their JSON lines next to each other.
#   sbatch --array=1-3 slurm-array.sh ROOM SUBMISSIONS RESULTS [IMAGE]
# Then join them, in file order:
#   tessark-judge --join RESULTS/shard-*.jsonl > class.jsonl
#SBATCH --job-name=tessark-grade
#SBATCH --cpus-per-task=1
#SBATCH --time=00:30:00
set -u
room=$1 submissions=$2 results=$3
image=${4:-tessark-judge-image.tar}
shards=${SLURM_ARRAY_TASK_COUNT:?run this as a job array: sbatch --array=1-N}
shard=${SLURM_ARRAY_TASK_ID:?run this as a job array: sbatch --array=1-N}
apptainer exec --containall --no-home --bind "$submissions:/submissions:ro" \
  "oci-archive:$image" \
  tessark-judge --room "$room" --json --shard "$shard/$shards" /submissions \
  >"$results/shard-$shard.jsonl"
# Status 1 means a program failed, which is a verdict, not a failed task.
[ $? -le 1 ]
