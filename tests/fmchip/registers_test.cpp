// Tests of the chip: registers.
