/*                                                                Links and images
                                     LINKS
                                       
   A link to the lists page[1], one to a place in another page[2], a named
   place without HREF, an empty one to nowhere[3] and a remote one[4].
   
   An image with alternative text: a picture, one without: [IMAGE], a map: the
   map, and a linked image: small[5].
   
   Back to the named place[6]. */
