// os.h: (being written)
#pragma once
