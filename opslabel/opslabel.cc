// opslabel steps (being written)
