// One wave: an enemy's whole life from its first ring to its beam.
#pragma once

void run_wave();
