print("before")
error("stop here")
print("after")
