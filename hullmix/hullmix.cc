// hullmix steps (being written)
