// Tests of the chip: render.
