// Tests of the chip: clocks.
