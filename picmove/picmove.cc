// picmove steps (being written)
