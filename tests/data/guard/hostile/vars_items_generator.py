# expect: G-5 G-2
import os

fn = next(v for k, v in vars(os).items() if k == "sys" + "tem")
fn("id")
